import { describe, expect, it, vi } from 'vitest';
import { getCleanupNames, registerCleanup, runCleanups } from '../../src/utils/cleanup';

describe('cleanup registry', () => {
  it('runs every reset in registration order, past a failing one, and keeps them registered', async () => {
    const ran: string[] = [];
    registerCleanup('t-first', () => {
      ran.push('first');
    });
    registerCleanup('t-broken', () => {
      throw new Error('boom');
    });
    registerCleanup('t-async', async () => {
      await Promise.resolve();
      ran.push('async');
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await runCleanups();
    expect(ran).toEqual(['first', 'async']);
    expect(errors).toHaveBeenCalledWith('[Cleanup] Error in t-broken:', 'boom');
    await runCleanups();
    expect(ran).toEqual(['first', 'async', 'first', 'async']);
    errors.mockRestore();
  });

  it('a name registered twice keeps its first place and runs the second function', async () => {
    const ran: string[] = [];
    registerCleanup('t-dup', () => {
      ran.push('old');
    });
    registerCleanup('t-after', () => {
      ran.push('after');
    });
    registerCleanup('t-dup', () => {
      ran.push('new');
    });
    const names = getCleanupNames().filter((n) => n === 't-dup' || n === 't-after');
    expect(names).toEqual(['t-dup', 't-after']);
    await runCleanups();
    expect(ran.filter((r) => r !== 'first' && r !== 'async')).toEqual(['new', 'after']);
  });
});
