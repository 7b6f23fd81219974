/**
 * The program's mark (the drawing of public/logo.svg), drawn in the page itself: an SVG file as an image
 * costs a document of its own, built and laid out on the page's thread before the first frame can show
 * it. The gradient ids carry a prefix of their own, since ids in the page are shared by the whole
 * document.
 */
export function Logo({ size }: { size: number }) {
  return (
    <svg className="logo" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width={size} height={size} aria-hidden="true">
      <defs>
        <radialGradient id="tmx-logo-glow" cx="0.5" cy="0.62" r="0.6">
          <stop offset="0" stopColor="#ff2d55" stopOpacity="0.55" />
          <stop offset="1" stopColor="#ff2d55" stopOpacity="0" />
        </radialGradient>
        <linearGradient id="tmx-logo-bg" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#1b1b26" />
          <stop offset="1" stopColor="#060609" />
        </linearGradient>
        <linearGradient id="tmx-logo-mark" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#ff7a1a" />
          <stop offset="1" stopColor="#ff2d55" />
        </linearGradient>
      </defs>
      <rect x="8" y="8" width="496" height="496" rx="112" fill="url(#tmx-logo-bg)" />
      <rect x="8" y="8" width="496" height="496" rx="112" fill="url(#tmx-logo-glow)" />
      <rect x="8.5" y="8.5" width="495" height="495" rx="111.5" fill="none" stroke="#ffffff" strokeOpacity="0.12" />
      <path d="M112 136h288a20 20 0 0 1 0 40H296v64l-40 176-40-176v-64H112a20 20 0 0 1 0-40z" fill="url(#tmx-logo-mark)" />
      <path
        d="M96 316h72l28-60 32 120 28-88 28 56 24-28h108"
        fill="none"
        stroke="#f4f5fb"
        strokeWidth="18"
        strokeLinecap="round"
        strokeLinejoin="round"
        opacity="0.92"
      />
    </svg>
  );
}
