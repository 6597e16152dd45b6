import { expect, it } from 'vitest';
import { routeFromPath, routePath, ROUTE_PATHS, TABS } from './routes';

it.each([
  ['/terms', 'terms'],
  ['/terms/', 'terms'],
  ['/terms//', 'terms'],
  ['/Terms', null],
  ['/', null],
  ['', null],
  ['//', null],
  ['/signin', 'sign-in'],
  ['/signup', 'create-account'],
  ['/privacy-settings', 'privacy-settings'],
  ['/delete-account', 'delete-account'],
  ['/download', 'download'],
  ['/terms/extra', null],
  ['/terms?x=1', null],
])('routeFromPath(%j) is %j', (path, route) => {
  expect(routeFromPath(path)).toBe(route);
});

it('maps every route to its path and back, tabs in display order', () => {
  for (const key of Object.keys(ROUTE_PATHS) as (keyof typeof ROUTE_PATHS)[]) expect(routeFromPath(routePath(key))).toBe(key);
  expect(TABS.map((t) => `${t.id}:${t.label}`)).toEqual(['record:Record', 'history:History', 'dictionary:Dictionary']);
});
