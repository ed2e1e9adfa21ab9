// Short notices in the bottom-right corner that remove themselves after a while.
import { writable } from 'svelte/store';

export type ToastType = 'info' | 'success' | 'error';
export interface ToastAction {
  label: string;
  callback: () => void;
}
export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  action?: ToastAction;
}
export interface ToastOptions {
  action?: ToastAction;
  duration?: number;
}

function createToasts() {
  const { subscribe, update } = writable<Toast[]>([]);
  let nextId = 0;

  function dismiss(id: number): void {
    update((list) => list.filter((toast) => toast.id !== id));
  }

  function show(message: string, type: ToastType = 'info', options: ToastOptions = {}): number {
    const id = nextId++;
    update((list) => [...list, { id, message, type, action: options.action }]);
    const duration = options.duration ?? (options.action ? 10000 : 5000);
    setTimeout(() => dismiss(id), duration);
    return id;
  }

  return {
    subscribe,
    show,
    dismiss,
    error: (message: string) => show(message, 'error'),
    success: (message: string) => show(message, 'success'),
    info: (message: string) => show(message, 'info'),
  };
}

export const toasts = createToasts();

// True while a dialog or overlay that claims the keyboard is open.
export const isModalOpen = writable(false);
