import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { ICONS, Icon, Marked, hasIcon } from '../../src/icons';

const html = (text: string) => renderToStaticMarkup(createElement(Marked, { text }));
const icon = (ch: string) => renderToStaticMarkup(createElement(Icon, { ch }));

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

  it('draws each icon in its 16 x 16 box with its character as its name, and a symbol it lacks as text', () => {
    for (const ch of Object.keys(ICONS)) {
      const svg = icon(ch);
      expect(svg.startsWith(`<svg class="ic" viewBox="0 0 16 16" role="img" aria-label="${ch}">`), ch).toBe(true);
      expect((svg.match(/<path d="[^"]+"/g) ?? []).length, ch).toBe(ICONS[ch].length);
      for (const p of ICONS[ch]) expect(p.d, ch).toMatch(/^M[-\d. ,MLHVACZmlhvacz]+$/);
    }
    expect(icon('⚠')).toBe('⚠');
  });
});
