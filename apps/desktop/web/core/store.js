import { useEffect, useState } from 'preact/hooks';

// A small observable value. `set` takes a new value or a function of the old one; listeners run after
// every change that replaces the value.
export function createStore(initial) {
  let value = initial;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      const updated = typeof next === 'function' ? next(value) : next;
      if (Object.is(updated, value)) return;
      value = updated;
      for (const listener of Array.from(listeners)) listener(value);
    },
    // Shallow merge into an object value.
    patch(fields) {
      this.set((old) => ({ ...old, ...fields }));
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The store's value (or a part of it) in a component, re-rendered when it changes.
export function useStore(store, select = (v) => v) {
  const [, bump] = useState(0);
  const picked = select(store.get());
  useEffect(() => {
    const check = (value) => {
      if (!Object.is(select(value), picked)) bump((n) => n + 1);
    };
    const unsubscribe = store.subscribe(check);
    // Effects run after the paint: a change between the render and this subscription reached no listener.
    check(store.get());
    return unsubscribe;
  }, [store, picked]);
  return picked;
}
