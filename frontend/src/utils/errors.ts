// The one way failures become the text a user sees: the session layer's reading of a failure,
// under the name the stores, services and views call it by.
export { errorText as getErrorMessage } from '../session/errors';
