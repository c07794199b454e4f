// The refused target that the sign-in view returns to.

/**
 * Where to go after signing in: the refused target kept in the query, when it is a path of
 * this application (never another origin, never the sign-in view again), else the mail view.
 */
export function redirectTarget(query: unknown): string {
  const value = Array.isArray(query) ? query[0] : query;
  if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//')) return '/';
  if (value === '/login' || value.startsWith('/login?')) return '/';
  return value;
}
