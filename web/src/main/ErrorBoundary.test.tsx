import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { ErrorBoundary, PAGE_FAILED_TEXT } from './ErrorBoundary';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new TypeError("Cannot read properties of undefined (reading 'join')");
}

it('shows its message and a reload in place of a child that throws while drawing', () => {
  // React reports the caught fault on the console; the test needs no noise.
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  const reload = vi.fn();
  const { container } = render(
    <ErrorBoundary reload={reload}>
      <p>before</p>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.getByRole('alert').textContent).toBe(PAGE_FAILED_TEXT);
  expect(container.textContent).not.toContain('before');
  fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
  expect(reload).toHaveBeenCalledTimes(1);
});

it('draws its children while they work', () => {
  render(
    <ErrorBoundary>
      <p>fine</p>
    </ErrorBoundary>,
  );
  expect(screen.getByText('fine')).toBeTruthy();
  expect(screen.queryByRole('alert')).toBeNull();
});
