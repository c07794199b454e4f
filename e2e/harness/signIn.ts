// How a harness page signs in: through the auth store, as the product does; the answer is the
// store's error text, or null on success.
import type { Pinia } from 'pinia';
import { useAuthStore } from '../../frontend/src/stores/auth';

export function signInWith(pinia: Pinia) {
  return async (user: string, password: string, server = location.origin): Promise<string | null> => {
    const auth = useAuthStore(pinia);
    await auth.login(server, user, password);
    return auth.error ?? null;
  };
}
