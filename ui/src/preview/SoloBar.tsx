// The bar of separated tracks the preview can play alone, shown under the song head.
export function SoloBar() {
  return null;
}
