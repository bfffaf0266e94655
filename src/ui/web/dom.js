// dom.js - small helpers that build elements; text always goes in as text,
// never as markup, so whatever a message holds is shown and never run.
export const $ = (id) => document.getElementById(id);

export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

export function clear(e) { while (e.firstChild) e.removeChild(e.firstChild); }

// Sorting by a column: names without case, numbers as numbers; the same
// column twice reverses.
export function sorter() {
  let key = null;
  let up = true;
  return {
    choose(k) { if (k === key) up = !up; else { key = k; up = true; } },
    apply(rows) {
      if (!key) return rows;
      const sorted = [...rows].sort((a, b) => {
        const x = a[key], y = b[key];
        const c = typeof x === 'number' ? x - y : String(x).localeCompare(String(y), undefined, { sensitivity: 'base' });
        return up ? c : -c;
      });
      return sorted;
    },
  };
}

// A table of plain numbers for a plot: one row per series.
export function numbersTable(caption, labels, series) {
  const head = el('tr', {}, el('th', {}, ''), ...labels.map((l) => el('th', { scope: 'col' }, l)));
  const rows = Object.entries(series).map(([name, values]) =>
    el('tr', {}, el('th', { scope: 'row' }, name), ...values.map((v) => el('td', {}, v))));
  return el('table', {}, el('caption', {}, caption), el('thead', {}, head), el('tbody', {}, ...rows));
}
