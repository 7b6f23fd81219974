import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { ICONS, Marked, hasIcon, iconSvg } from '../../src/icons';

const html = (text: string) => renderToStaticMarkup(createElement(Marked, { text }));
const icon = (ch: string) => `<span class="ic" data-ic="${ch}" role="img" aria-label="${ch}"></span>`;

describe('symbols as icons', () => {
  it.each([
    ['Listen', 'Listen'],
    ['▶ Listen', `<span class="marked">${icon('▶')} Listen</span>`],
    ['♪ 4/8 ▾', `<span class="marked">${icon('♪')} 4/8 ${icon('▾')}</span>`],
    ['give each its own effect (⌘Z undoes).', `<span class="marked">give each its own effect (${icon('⌘')}Z undoes).</span>`],
    ['🎧🔗', `<span class="marked">${icon('🎧')}${icon('🔗')}</span>`],
  ])('%j keeps its words and puts each symbol in place', (text, want) => {
    expect(html(text)).toBe(want);
  });

  it('finds the emoji, whose characters are two code units each', () => {
    expect(hasIcon('💾 Save')).toBe(true);
    expect(hasIcon('Sóng Gió — Extended')).toBe(false);
  });

  it('draws every icon as a picture of paths in its 16 x 16 box', () => {
    for (const ch of Object.keys(ICONS)) {
      const svg = iconSvg(ch);
      expect(svg.startsWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"'), ch).toBe(true);
      expect((svg.match(/<path d="[^"]+"/g) ?? []).length, ch).toBe(ICONS[ch].length);
      for (const p of ICONS[ch]) expect(p.d, ch).toMatch(/^M[-\d. ,MLHVACZmlhvacz]+$/);
    }
  });
});
