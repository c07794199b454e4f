// Online meetings through the meeting bridge.
//
// Placeholder: the meetings work replaces this body; whether meetings are set up is already
// what the preferences say.

import { getPrefs } from './prefs';

export function isZoomConfigured(): boolean {
  const prefs = getPrefs();
  return (
    prefs.MPZoomEnabled === 'YES' &&
    !!prefs.MPZoomAccountId &&
    !!prefs.MPZoomClientId &&
    !!prefs.MPZoomClientSecret
  );
}
