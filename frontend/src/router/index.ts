// Routes between the sign-in view and the signed-in views, in the address's fragment.

import {
  createRouter,
  createWebHashHistory,
  type NavigationGuardWithThis,
  type RouteRecordRaw,
  type Router,
  type RouterHistory,
} from 'vue-router';
import { useAuthStore } from '../stores/auth';

export { redirectTarget } from './redirect';

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean;
  }
}

// Each view is its own chunk, loaded on its first visit. The domain views land one by one;
// until a view exists its route shows the signed-in page.
const SignedInView = () => import('../views/auth/SignedInView.vue');

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('../views/auth/LoginView.vue'),
    meta: { requiresAuth: false },
  },
  { path: '/', name: 'mail', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/calendar', name: 'calendar', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/contacts', name: 'contacts', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/files', name: 'files', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/chat', name: 'chat', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/notes', name: 'notes', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/tasks', name: 'tasks', component: SignedInView, meta: { requiresAuth: true } },
  { path: '/settings', name: 'settings', component: SignedInView, meta: { requiresAuth: true } },
];

/** Not signed in: to the sign-in view, remembering where the user wanted to go. */
export const authGuard: NavigationGuardWithThis<undefined> = (to, from) => {
  console.log('[Router] Navigation:', to.fullPath, '<-', from.fullPath, `(${String(to.name ?? '')})`);
  const auth = useAuthStore();
  if (to.meta.requiresAuth && !auth.isLoggedIn) {
    return { name: 'login', query: { redirect: to.fullPath } };
  }
  if (to.name === 'login' && auth.isLoggedIn) return { name: 'mail' };
  return true;
};

export function createAppRouter(history: RouterHistory = createWebHashHistory()): Router {
  const router = createRouter({ history, routes });
  router.beforeEach(authGuard);
  return router;
}

console.log('[Router] Initializing router with hash history');
export const router = createAppRouter();

export default router;
