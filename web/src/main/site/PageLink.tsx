import type { MouseEvent, ReactNode } from 'react';
import { routePath, type RouteKey } from '../routes';

// A real link (so it can be opened in a new tab or copied) whose click changes
// the route in place instead of loading the address.
export function PageLink({
  page,
  onOpen,
  className,
  children,
}: {
  page: RouteKey;
  onOpen: (page: RouteKey) => void;
  className?: string;
  children: ReactNode;
}) {
  const open = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    onOpen(page);
  };
  return (
    <a href={routePath(page)} className={className} onClick={open}>
      {children}
    </a>
  );
}
