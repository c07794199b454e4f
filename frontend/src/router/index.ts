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

// Each view is its own chunk, loaded on its first visit, and renders inside the main layout.
// A module whose view has not landed yet shows its place in the frame.
const placeholder = {
  mail: () => import('../views/mail/MailView.vue'),
  calendar: () => import('../views/layout/placeholders/CalendarView.vue'),
  contacts: () => import('../views/layout/placeholders/ContactsView.vue'),
  files: () => import('../views/layout/placeholders/FilesView.vue'),
  chat: () => import('../views/layout/placeholders/ChatView.vue'),
  notes: () => import('../views/layout/placeholders/NotesView.vue'),
  tasks: () => import('../views/layout/placeholders/TasksView.vue'),
  settings: () => import('../views/layout/placeholders/SettingsView.vue'),
};

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'login',
    component: () => import('../views/auth/LoginView.vue'),
    meta: { requiresAuth: false },
  },
  { path: '/', name: 'mail', component: placeholder.mail, meta: { requiresAuth: true } },
  { path: '/calendar', name: 'calendar', component: placeholder.calendar, meta: { requiresAuth: true } },
  { path: '/contacts', name: 'contacts', component: placeholder.contacts, meta: { requiresAuth: true } },
  { path: '/files', name: 'files', component: placeholder.files, meta: { requiresAuth: true } },
  { path: '/chat', name: 'chat', component: placeholder.chat, meta: { requiresAuth: true } },
  { path: '/notes', name: 'notes', component: placeholder.notes, meta: { requiresAuth: true } },
  { path: '/tasks', name: 'tasks', component: placeholder.tasks, meta: { requiresAuth: true } },
  { path: '/settings', name: 'settings', component: placeholder.settings, meta: { requiresAuth: true } },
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
