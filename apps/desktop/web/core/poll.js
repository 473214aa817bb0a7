import { useEffect } from 'preact/hooks';
import { blockingBusy, busy } from './ipc.js';

// Runs `tick()` every `period` ms, the next call only after the previous one has answered, so calls never
// pile up on the command thread. While a blocking long command runs, ticks wait for it to end.
export function startPoller(period, tick) {
  let timer = 0;
  let stopped = false;
  const schedule = (ms) => {
    if (!stopped) timer = window.setTimeout(run, ms);
  };
  async function run() {
    if (stopped) return;
    if (blockingBusy()) {
      const stop = busy.subscribe((list) => {
        if (blockingBusy(list)) return;
        stop();
        schedule(0);
      });
      return;
    }
    try {
      await tick();
    } catch (err) {
      console.error('poller failed:', err);
    }
    schedule(typeof period === 'function' ? period() : period);
  }
  schedule(0);
  return () => {
    stopped = true;
    window.clearTimeout(timer);
  };
}

// A poller that runs while the component that uses it is shown (and `active` holds).
export function usePoller(period, tick, active = true, deps = []) {
  useEffect(() => (active ? startPoller(period, tick) : undefined), [active, ...deps]);
}
