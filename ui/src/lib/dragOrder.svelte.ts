// A list whose rows are reordered by dragging them within it. While a drag runs, the list shows
// the order the pointer made (a working copy of the rows); the drop hands that order to the
// owner, and once the owner has taken it the list follows its rows again. A row dragged in from
// another list is not taken.
export interface DragRowHandlers {
  ondragstart: (event: DragEvent) => void;
  ondragover: (event: DragEvent) => void;
  ondrop: (event: DragEvent) => void;
  ondragend: () => void;
}

export class DragOrder<T extends { id: string | number }> {
  readonly #rows: () => T[];
  readonly #onDrop: (order: T[]) => unknown;
  #order = $state.raw<T[] | null>(null);
  #dragged: T['id'] | null = null;

  // `rows` answers the owner's rows; `onDrop` takes the final order (and may be asynchronous).
  constructor(rows: () => T[], onDrop: (order: T[]) => unknown) {
    this.#rows = rows;
    this.#onDrop = onDrop;
  }

  get rows(): T[] {
    return this.#order ?? this.#rows();
  }

  #over(event: DragEvent, target: T['id']) {
    if (this.#dragged === null) return;
    event.preventDefault();
    if (this.#dragged === target) return;
    const order = [...this.rows];
    const from = order.findIndex((row) => row.id === this.#dragged);
    const to = order.findIndex((row) => row.id === target);
    if (from < 0 || to < 0) return;
    order.splice(to, 0, ...order.splice(from, 1));
    this.#order = order;
  }

  async #drop() {
    if (this.#dragged === null) return;
    this.#dragged = null;
    const order = this.#order;
    if (!order) return;
    try {
      await this.#onDrop(order);
    } finally {
      if (this.#order === order) this.#order = null;
    }
  }

  // The handlers of one row.
  handlers(id: T['id']): DragRowHandlers {
    return {
      ondragstart: (event) => {
        this.#dragged = id;
        event.dataTransfer?.setData('text/plain', String(id));
        if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
      },
      ondragover: (event) => this.#over(event, id),
      ondrop: (event) => {
        event.preventDefault();
        void this.#drop();
      },
      ondragend: () => void this.#drop(),
    };
  }
}
