import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { ApiError, type ApiClient } from '../useRecorder';
import { RecordScreen } from './screens';

afterEach(cleanup);

it.each([
  [new ApiError(401, 'unauthorized', 'x'), 1],
  [new ApiError(500, 'internal_error', 'x'), 0],
  [new ApiError(0, 'network_error', 'x'), 0],
])('the record screen loads usage on showing; %o signs out %d time(s)', async (failure, signOuts) => {
  const usage = vi.fn(() => Promise.reject(failure));
  const onUnauthorized = vi.fn();
  await act(async () => {
    render(<RecordScreen api={{ usage } as unknown as ApiClient} onUnauthorized={onUnauthorized} />);
  });
  expect(usage).toHaveBeenCalledTimes(1);
  expect(onUnauthorized).toHaveBeenCalledTimes(signOuts);
});
