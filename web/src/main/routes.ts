export const TABS = [
  { id: 'record', label: 'Record' },
  { id: 'history', label: 'History' },
  { id: 'dictionary', label: 'Dictionary' },
] as const;

export type TabId = (typeof TABS)[number]['id'];

export const ROUTE_PATHS = {
  terms: '/terms',
  privacy: '/privacy',
  'privacy-settings': '/privacy-settings',
  'delete-account': '/delete-account',
  download: '/download',
  'sign-in': '/signin',
  'create-account': '/signup',
} as const;

export type RouteKey = keyof typeof ROUTE_PATHS;

export function routePath(route: RouteKey): string {
  return ROUTE_PATHS[route];
}

// Paths compare exactly, after trailing slashes are dropped; "/" is the home view.
export function routeFromPath(path: string): RouteKey | null {
  const trimmed = path.replace(/\/+$/, '') || '/';
  const found = (Object.keys(ROUTE_PATHS) as RouteKey[]).find((key) => ROUTE_PATHS[key] === trimmed);
  return found ?? null;
}
