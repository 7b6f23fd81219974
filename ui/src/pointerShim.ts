// Some webviews report a press only as a mouse event. This shim follows a real mouse press that no
// pointer press came with (within 60 ms) by a made-up pointer press, so views can follow pointer events alone.

declare global {
  interface Window {
    __tamrixPointerShim?: { made: number };
  }
}

const BUTTONS: Record<number, number> = { 0: 1, 1: 4, 2: 2, 3: 8, 4: 16 };

export function installPointerShim(win: Window = window): void {
  if (win.__tamrixPointerShim) return;
  const mark = { made: 0 };
  win.__tamrixPointerShim = mark;
  const doc = win.document;
  let lastPointerDown = -Infinity;
  let pending = false;

  const made = (type: string, from: MouseEvent, buttons: number, pressure: number) =>
    new PointerEvent(type, {
      bubbles: true,
      cancelable: true,
      composed: true,
      clientX: from.clientX,
      clientY: from.clientY,
      screenX: from.screenX,
      screenY: from.screenY,
      ctrlKey: from.ctrlKey,
      shiftKey: from.shiftKey,
      altKey: from.altKey,
      metaKey: from.metaKey,
      button: from.button,
      buttons,
      detail: from.detail,
      pointerId: 1,
      pointerType: 'mouse',
      isPrimary: true,
      width: 1,
      height: 1,
      pressure,
    });

  const isMade = (e: Event) => (e as Event & { __tamrixMade?: boolean }).__tamrixMade === true;
  const send = (target: EventTarget, ev: PointerEvent) => {
    (ev as PointerEvent & { __tamrixMade?: boolean }).__tamrixMade = true;
    target.dispatchEvent(ev);
  };

  win.addEventListener(
    'pointerdown',
    (e) => {
      if (!isMade(e)) lastPointerDown = performance.now();
    },
    true,
  );
  win.addEventListener(
    'pointerup',
    (e) => {
      if (!isMade(e)) pending = false;
    },
    true,
  );
  win.addEventListener(
    'mousedown',
    (e) => {
      if (performance.now() - lastPointerDown < 60) return;
      const target = e.target as Node | null;
      if (!target || !target.isConnected) return;
      mark.made++;
      pending = true;
      send(target, made('pointerdown', e, BUTTONS[e.button] ?? 1, 0.5));
    },
    true,
  );
  win.addEventListener(
    'mouseup',
    (e) => {
      if (!pending) return;
      pending = false;
      const under = doc.elementFromPoint(e.clientX, e.clientY);
      send(under ?? (e.target as EventTarget | null) ?? doc.body, made('pointerup', e, 0, 0));
    },
    true,
  );
  win.addEventListener('blur', () => {
    pending = false;
  });
}
