// The account's file storage.
//
// Placeholder: the files work replaces this body. The main layout only offers new office
// documents when office editing is available, which it is not before that work lands.

export async function createDocumentFromTemplate(_template: string, _target: string): Promise<void> {
  throw new Error('The file storage is not available yet');
}
