// The one way failures become the text a user sees. The session layer publishes the same
// function under the name `errorText`.

/** The text of any failure value: an error's message, a text itself, or a `message` member. */
export function getErrorMessage(failure: unknown, fallback = 'An error occurred'): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure !== null && typeof failure === 'object' && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    // An object whose message is missing would otherwise show the word "undefined".
    if (message !== undefined && message !== null) return String(message);
  }
  return fallback;
}
