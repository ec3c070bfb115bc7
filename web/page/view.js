// The page of `mirevolt view`: the entry tree (only the rows in view are in the document),
// search with the tool's name patterns, previews, and the actions, which the server runs
// with the command-line tool's own code.
'use strict';

const token = document.querySelector('meta[name="mirevolt-token"]').content;
const ROW = 28;
const $ = (id) => document.getElementById(id);

// Entry columns as the server sends them.
const NAME = 0, PATH = 1, PAYLOAD = 2, STORED = 3, FLAGS = 4, KIND = 5, WIDTH = 6, HEIGHT = 7,
  LEVELS = 8;

// The entries by column as the server sends them (see entries_json in web/view_model.hpp);
// entryAt makes one entry's array of the columns above for a row or the preview.
let entries = { length: 0 };
let root = null;             // folder tree
let folderNodes = [];        // every folder of the tree; a row -1 - i is folder i
let entryDepth = null;       // each entry's depth in the tree
let rows = [];               // what the list shows: an entry's index, or -1 - a folder's
// The tree in that form with every folder open, and where each folder's part of it ends: a
// search or a kind flattens it in two passes, without walking the tree.
let treeOrder = null;
let folderEnd = null;
let selected = new Set();
let lastClicked = -1;
let changed = new Set();
// What the last Extract, Test or Pack did: one letter per entry (see OUTCOMES), and the error
// line's words of each entry with an error.
let outcomes = '';
let outcomeErrors = new Map();
const OUTCOMES = { w: 'written', t: 'tested', k: 'kept', p: 'packed', e: 'error' };
let matcher = null;          // one flag per entry ('1' = 49) from the server, or null for every entry
let kindFilter = '';
let current = -1;            // entry in the preview

// ---- Search: the server matches, with the command line's own matcher ----

// The entries the search text selects, as one flag per entry; null for every entry, undefined
// when the server gave up on it for a newer search.
async function searchEntries(text, signal) {
  if (!text.trim()) return null;
  const response = await fetch('/api/search?q=' + encodeURIComponent(text.trim()), { signal });
  if (response.status === 409) return undefined;
  return new Uint8Array(await response.arrayBuffer());
}

// The newest text is asked at once: the server gives up on the search before it, and the page
// drops its answer, so fast typing never waits for a search per key.
let searchTyped = 0;        // when the newest text was typed
let searchWanted = null;    // text not asked yet
let searchAsked = null;     // the search running, to be aborted by a newer one

async function runSearch() {
  if (searchAsked) searchAsked.abort();
  const asked = new AbortController();
  searchAsked = asked;
  while (searchWanted !== null && searchAsked === asked) {
    const text = searchWanted;
    const typed = searchTyped;
    searchWanted = null;
    let flags;
    try {
      flags = await searchEntries(text, asked.signal);
    } catch (failure) {
      if (asked.signal.aborted) return;
      throw failure;
    }
    if (searchAsked !== asked) return;  // a newer search runs
    if (flags === undefined) {  // given up for another page's search: asked again
      if (searchWanted === null) searchWanted = text;
      continue;
    }
    if (searchWanted !== null) continue;  // already out of date
    const answered = performance.now();
    matcher = flags;
    $('viewport').scrollTop = 0;
    flatten();
    // From the key to the list shown, for the browser test.
    document.body.dataset.searchMs = String(Math.round(performance.now() - typed));
    document.body.dataset.searchServerMs = String(Math.round(answered - typed));
    const timing = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/search?')).pop();
    const match = timing && timing.serverTiming.find((t) => t.name === 'match');
    document.body.dataset.searchMatchMs = match ? String(Math.round(match.duration)) : '';
    performance.clearResourceTimings();
    document.body.dataset.searched = text;
  }
  if (searchAsked === asked) searchAsked = null;
}

// ---- The tree ----

function nameOf(index) {
  return entries.folders[entries.folder[index]] + entries.names[index];
}

function entryAt(index) {
  const name = nameOf(index);
  const path = entries.paths[index];
  return [name, path.charCodeAt(0) === 1 ? path.slice(1) : '.' + name + path,
    entries.payload[index], entries.stored[index], entries.flags.substr(index * 3, 3),
    entries.kinds[entries.kind[index]], entries.width[index], entries.height[index],
    entries.levels[index]];
}

// Small archives open with every folder open; large ones with the folders closed. The server
// sends each folder part of the names once: its parts between separators are the folders.
function buildTree() {
  const openFolders = entries.length <= 5000;
  root = { name: '', children: new Map(), entries: [], open: true, depth: -1, id: -1 };
  folderNodes = [];
  const nodeOf = entries.folders.map((text) => {
    let node = root;
    for (const part of text.split(/[\\/]/)) {
      if (part === '') continue;
      let child = node.children.get(part);
      if (!child) {
        child = { name: part, children: new Map(), entries: [], open: openFolders,
          depth: node.depth + 1, id: folderNodes.length };
        folderNodes.push(child);
        node.children.set(part, child);
      }
      node = child;
    }
    return node;
  });
  entryDepth = new Int32Array(entries.length);
  for (let index = 0; index < entries.length; ++index) {
    const node = nodeOf[entries.folder[index]];
    node.entries.push(index);
    entryDepth[index] = node.depth + 1;
  }
  const total = (node) => {
    node.total = node.entries.length;
    for (const child of node.children.values()) node.total += total(child);
    return node.total;
  };
  total(root);
  treeOrder = new Int32Array(entries.length + folderNodes.length);
  folderEnd = new Int32Array(folderNodes.length);
  let at = 0;
  const order = (node) => {
    for (const child of node.children.values()) {
      treeOrder[at++] = -1 - child.id;
      order(child);
      folderEnd[child.id] = at;
    }
    for (const index of node.entries) treeOrder[at++] = index;
  };
  order(root);
}

function wanted(index) {
  if (kindFilter !== '') {
    const kind = entries.kinds[entries.kind[index]];
    if (kindFilter === 'texture' && entries.width[index] === 0) return false;
    if (kindFilter === 'plain' && kind !== 'file') return false;
    if (kindFilter.startsWith('=') && kind !== kindFilter.slice(1)) return false;
  }
  return !matcher || matcher[index] === 49;
}

// Flattens the tree into the rows shown; with a search or a kind every folder that holds an
// entry shown opens, and the others are left out.
function flatten() {
  let shown = 0;
  const out = [];
  if (matcher !== null || kindFilter !== '') {
    // How many entries shown come before each place of the tree's order, then the rows.
    const order = treeOrder, ends = folderEnd, flags = matcher;
    const before = new Int32Array(order.length + 1);
    const searchOnly = kindFilter === '';
    for (let i = 0; i < order.length; ++i) {
      before[i] = shown;
      const item = order[i];
      if (item >= 0 && (searchOnly ? flags[item] === 49 : wanted(item))) ++shown;
    }
    before[order.length] = shown;
    for (let i = 0; i < order.length; ++i) {
      const item = order[i];
      const end = item >= 0 ? i + 1 : ends[-1 - item];
      if (before[end] > before[i]) out.push(item);
    }
  } else {
    const walk = (node) => {
      for (const child of node.children.values()) {
        out.push(-1 - child.id);
        if (child.open) walk(child);
        else shown += child.total;
      }
      for (const index of node.entries) out.push(index);
      shown += node.entries.length;
    };
    walk(root);
  }
  rows = out;
  $('count').textContent = shown + ' of ' + entries.length + (entries.length === 1 ? ' entry' : ' entries');
  $('spacer').style.height = rows.length * ROW + 'px';
  render();
}

function span(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  if (text !== undefined) s.textContent = text;
  return s;
}

function entryRow(index, depth) {
  const entry = entryAt(index);
  const row = document.createElement('div');
  row.className = 'row entry';
  if (selected.has(index)) row.classList.add('selected');
  if (changed.has(index)) row.classList.add('changed');
  if (entry[KIND] === 'damaged') row.classList.add('damaged');
  row.dataset.index = index;
  const name = span('name');
  name.style.paddingLeft = depth * 16 + 4 + 'px';
  if (entry[WIDTH] > 0) {
    const box = span('thumbbox');
    const img = document.createElement('img');
    img.className = 'thumb';
    img.loading = 'lazy';
    img.alt = '';
    img.dataset.width = entry[WIDTH];
    img.dataset.height = entry[HEIGHT];
    img.src = '/api/image?i=' + index + '&level=0';
    img.onerror = () => { img.remove(); };
    box.append(img);
    name.append(box);
  } else {
    name.append(span('noimg'));
  }
  const base = entry[NAME].split(/[\\/]/).pop();
  name.append(span('base', base));
  name.title = entry[NAME];
  const outcome = OUTCOMES[outcomes[index]];
  if (outcome) {
    row.dataset.outcome = outcome;
    const badge = span('outcome ' + outcome, outcome);
    if (outcomeErrors.has(index)) badge.title = outcomeErrors.get(index);
    name.append(badge);
  }
  const path = span('path');
  const bdi = document.createElement('bdi');
  bdi.textContent = entry[PATH];
  path.append(bdi);
  path.title = entry[PATH];
  row.append(name, span('num payload', entry[PAYLOAD]), span('num stored', entry[STORED]),
    span('flags', entry[FLAGS]), span('kind', entry[KIND]),
    span('size', entry[WIDTH] ? entry[WIDTH] + 'x' + entry[HEIGHT] : '-'),
    span('levels', entry[LEVELS] || '-'), path);
  row.onclick = (event) => clickEntry(index, event);
  return row;
}

function folderRow(node) {
  const row = document.createElement('div');
  row.className = 'row folder';
  const name = span('name');
  name.style.paddingLeft = node.depth * 16 + 4 + 'px';
  const filtering = matcher !== null || kindFilter !== '';
  name.append(span('toggle', node.open || filtering ? '\u25BE' : '\u25B8'),
    document.createTextNode(node.name + '/'));
  row.append(name);
  row.onclick = () => { node.open = !node.open; flatten(); };
  return row;
}

// Only the rows in view (and a few around them) are in the document.
function render() {
  const viewport = $('viewport');
  const first = Math.max(0, Math.floor(viewport.scrollTop / ROW) - 5);
  const last = Math.min(rows.length, Math.ceil((viewport.scrollTop + viewport.clientHeight) / ROW) + 5);
  const box = $('rows');
  box.style.top = first * ROW + 'px';
  const made = [];
  for (let i = first; i < last; ++i) {
    const row = rows[i];
    made.push(row < 0 ? folderRow(folderNodes[-1 - row]) : entryRow(row, entryDepth[row]));
  }
  box.replaceChildren(...made);
}

function visibleEntries() {
  return rows.filter((r) => r >= 0);
}

function clickEntry(index, event) {
  if (event.shiftKey && lastClicked >= 0) {
    const list = visibleEntries();
    const a = list.indexOf(lastClicked), b = list.indexOf(index);
    for (let i = Math.min(a, b); i <= Math.max(a, b); ++i) selected.add(list[i]);
  } else if (event.ctrlKey || event.metaKey) {
    if (selected.has(index)) selected.delete(index); else selected.add(index);
  } else {
    selected = new Set([index]);
  }
  lastClicked = index;
  $('extract').disabled = selected.size === 0;
  $('extract').textContent = 'Extract selected (' + selected.size + ')';
  render();
  showPreview(index);
}

// ---- The preview ----

function element(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Line ends shown as they are: "\r" and "\n" (letters every font has) before the break.
function textWithLineEnds(text) {
  const pre = element('pre', 'text');
  const parts = text.split(/(\r\n|\r|\n)/);
  for (const part of parts) {
    if (part === '\r\n') pre.append(element('span', 'eol', '\\r\\n'), '\n');
    else if (part === '\n') pre.append(element('span', 'eol', '\\n'), '\n');
    else if (part === '\r') pre.append(element('span', 'eol', '\\r'), '\n');
    else pre.append(part);
  }
  return pre;
}

async function showPreview(index) {
  current = index;
  const entry = entryAt(index);
  const box = $('preview');
  const response = await fetch('/api/entry?i=' + index);
  if (current !== index) return;
  const info = await response.json();
  const parts = [element('h2', '', entry[NAME]),
    element('div', 'meta', entry[KIND] + (entry[WIDTH] ? ' ' + entry[WIDTH] + 'x' + entry[HEIGHT] : '') +
      (entry[LEVELS] ? ', ' + entry[LEVELS] + ' mipmap levels' : '') + ' \u2014 payload ' + entry[PAYLOAD] +
      ' bytes, stored ' + entry[STORED] + ' \u2014 ' + entry[PATH])];
  const actions = element('div', 'actions');
  if (!info.damaged) {
    const download = element('a', '', 'Download file');
    download.href = '/api/file?i=' + index;
    download.download = '';
    actions.append(download);
    if (entry[WIDTH]) {
      const png = element('a', '', 'Download PNG');
      png.href = '/api/file?i=' + index + '&png=1';
      png.download = '';
      actions.append(png);
    }
  }
  const chooser = element('input');
  chooser.type = 'file';
  chooser.id = 'replace';
  chooser.onchange = () => { if (chooser.files.length) upload(index, chooser.files[0]); };
  const label = element('label', '', 'Replace the file in the tree: ');
  label.append(chooser);
  actions.append(label);
  parts.push(actions);
  if (info.damaged) {
    parts.push(element('p', 'reason', 'Damaged entry: ' + info.reason));
  } else if (info.preview === 'image') {
    const levels = levelRow(index, info.levels, '');
    parts.push(levels);
    parts.push(element('pre', 'hex', info.hex));
  } else if (info.preview === 'text') {
    parts.push(textWithLineEnds(info.text));
    if (info.cut) parts.push(element('p', 'meta', 'The first 64 KiB are shown.'));
  } else {
    parts.push(element('pre', 'hex', info.hex));
  }
  box.replaceChildren(...parts);
  box.dataset.index = index;
  delete box.dataset.compared;
  if (!info.damaged) showTreeFile(index, info);
}

// The level pictures of one side, as the preview shows them: the archive's, the tree file's
// (side 'tree') or the one Pack wrote (side 'packed').
function levelRow(index, levels, side) {
  const row = element('div', 'levelrow');
  const top = levels.length ? Math.max(...levels[0]) : 1;
  const zoom = Math.max(1, Math.floor(192 / top));
  const source = side === 'tree' ? '/api/tree-image?i=' + index + '&t=' + Date.now()
    : '/api/image?i=' + index + (side === 'packed' ? '&side=packed&t=' + Date.now() : '');
  levels.forEach(([w, h], level) => {
    const figure = element('figure');
    const checker = element('div', 'checker');
    const img = element('img');
    img.src = source + '&level=' + level;
    img.alt = w + 'x' + h;
    img.width = w * zoom;
    img.height = h * zoom;
    img.onerror = () => { img.replaceWith(element('span', '', 'no picture')); };
    checker.append(img);
    figure.append(checker, element('figcaption', '', 'level ' + level + ': ' + w + 'x' + h));
    row.append(figure);
  });
  if (side) row.classList.add(side);
  return row;
}

// Buttons that show one of the rows at a time.
function sideToggle(box, sides) {
  const toggle = element('div', 'toggle-sides');
  for (const [label, row] of sides) {
    const button = element('button', '', label);
    button.onclick = () => {
      for (const [, other] of sides) other.hidden = other !== row;
      for (const b of toggle.children) b.classList.toggle('on', b === button);
      box.dataset.side = label;
    };
    toggle.append(button);
  }
  toggle.firstChild.classList.add('on');
  for (const [, row] of sides.slice(1)) row.hidden = true;
  box.dataset.side = sides[0][0];
  return toggle;
}

// Where the tree's file differs from what x writes for the entry (after an upload, or an edit
// in an editor), and where Pack's new archive holds something else, the preview shows each:
// pictures one at a time with a toggle, text side by side.
async function showTreeFile(index, info) {
  const tree = await (await fetch('/api/tree?i=' + index)).json();
  if (current !== index) return;
  const box = $('preview');
  const treeDiffers = tree.path && !tree.same;
  const notes = [];
  if (treeDiffers) notes.push('The tree\'s file ' + tree.path + ' differs from the archive\'s entry.');
  if (info.packedLevels || info.packedText !== undefined) notes.push('Pack\'s new archive holds another entry.');
  if (!notes.length) return;
  const note = element('p', 'meta', notes.join(' '));
  if (info.preview === 'image') {
    const archiveRow = box.querySelector('.levelrow');
    const sides = [['Archive', archiveRow]];
    if (treeDiffers) {
      const treeLevels = tree.png ? (info.levels.length ? [info.levels[0]] : []) : (tree.levels || []);
      sides.push(['Tree file', levelRow(index, treeLevels, 'tree')]);
    }
    if (info.packedLevels) sides.push(['New archive', levelRow(index, info.packedLevels, 'packed')]);
    const toggle = sideToggle(box, sides);
    archiveRow.before(note, toggle);
    archiveRow.after(...sides.slice(1).map(([, row]) => row));
    for (const [, row] of sides.slice(1)) outlineChangedBlocks(index, row);
  } else if (info.preview === 'text') {
    const archiveText = box.querySelector('pre.text');
    const columns = element('div', 'sides');
    const column = (label, text, cls) => {
      const div = element('div', cls);
      div.append(element('div', 'meta', label), textWithLineEnds(text));
      columns.append(div);
    };
    column('archive', info.text, '');
    if (treeDiffers && tree.text !== undefined) column('tree file', tree.text, 'tree');
    if (info.packedText !== undefined) column('new archive', info.packedText, 'packed');
    archiveText.replaceWith(note, columns);
  }
  box.dataset.compared = String(index);
}

// Outlines, on each level of the tree file's or the new archive's row, the 4x4 blocks that
// the server finds changed from the archive's texture (by the rule that keeps a picture's
// blocks). The blocks drawn are in the canvas's data-blocks ("column,row" each).
async function outlineChangedBlocks(index, row) {
  const side = row.classList.contains('tree') ? 'tree' : 'packed';
  const response = await fetch('/api/blocks?i=' + index + '&side=' + side);
  if (!response.ok || current !== index) return;
  const { levels } = await response.json();
  row.querySelectorAll('figure').forEach((figure, level) => {
    const info = levels[level];
    const img = figure.querySelector('img');
    if (!info || !img) return;
    const caption = figure.querySelector('figcaption');
    if (info.sizeDiffers) {
      caption.textContent += ', another size';
      return;
    }
    caption.textContent += ', ' + info.changed + (info.changed === 1 ? ' block' : ' blocks') + ' changed';
    // At most 1024 pixels across: a large level is drawn scaled down.
    const scale = Math.min(img.width / info.width, 1024 / Math.max(info.width, info.height));
    const canvas = element('canvas', 'blocks');
    canvas.width = Math.max(1, Math.round(info.width * scale));
    canvas.height = Math.max(1, Math.round(info.height * scale));
    const context = canvas.getContext('2d');
    context.strokeStyle = '#ff00c8';
    context.lineWidth = Math.max(1, Math.min(2, scale));
    const drawn = [];
    for (let block = 0; block < info.columns * info.rows; ++block) {
      const byte = parseInt(info.bits.substr((block >> 3) * 2, 2), 16);
      if (!(byte >> (block & 7) & 1)) continue;
      const x = block % info.columns, y = Math.floor(block / info.columns);
      const w = Math.min(4, info.width - x * 4), h = Math.min(4, info.height - y * 4);
      const half = context.lineWidth / 2;
      context.strokeRect(x * 4 * scale + half, y * 4 * scale + half,
        Math.max(0, w * scale - 2 * half), Math.max(0, h * scale - 2 * half));
      drawn.push(x + ',' + y);
    }
    canvas.dataset.blocks = drawn.join(' ');
    img.after(canvas);
  });
}

// ---- Actions ----

function post(url, body) {
  return fetch(url, { method: 'POST', headers: { 'X-Mirevolt-Token': token }, body });
}

let logCount = 0;
let polling = false;
let actionStarted = 0;
// The log keeps the last lines only: 20,000 lines of a Test would slow the page down.
const LOG_LINES = 1000;

// A line's look: the tool's standard error, an error line, or its standard output.
function lineClass(line) {
  if (line.startsWith('oError:')) return 'error';
  return line[0] === 'e' ? 'e' : '';
}

// One element per run of lines that look alike (a Test's thousands of lines are a few
// elements, not one each), then `last` if given (an action's last word), and the last LOG_LINES
// lines kept.
function showLines(lines, last) {
  const pre = $('lines');
  const shown = lines.length > LOG_LINES ? lines.slice(lines.length - LOG_LINES) : lines;
  const box = document.createDocumentFragment();
  for (let i = 0; i < shown.length;) {
    const look = lineClass(shown[i]);
    let end = i + 1;
    while (end < shown.length && lineClass(shown[end]) === look) ++end;
    const run = element('div', look, shown.slice(i, end).map((line) => line.slice(1)).join('\n'));
    run.dataset.lines = end - i;
    box.append(run);
    i = end;
  }
  if (last) box.append(last);
  pre.append(box);
  let extra = -LOG_LINES;
  for (const run of pre.children) extra += Number(run.dataset.lines || 1);
  while (extra > 0) {
    const first = pre.firstElementChild;
    const count = Number(first.dataset.lines || 1);
    if (count <= extra) {
      first.remove();
    } else {
      first.textContent = first.textContent.split('\n').slice(extra).join('\n');
      first.dataset.lines = count - extra;
    }
    extra -= count;
  }
  for (let i = lines.length - 1; i >= 0; --i) {
    const percent = /^(\d{3})%:/.exec(lines[i].slice(1));
    if (percent) {
      $('progress').style.width = Number(percent[1]) + '%';
      break;
    }
  }
  pre.scrollTop = pre.scrollHeight;
}

function setBusy(busy) {
  for (const id of ['pack', 'test']) $(id).disabled = busy;
  $('extract').disabled = busy || selected.size === 0;
  document.body.dataset.busy = busy ? 'yes' : 'no';
}

// Asks for the action's news until it ends. The server holds each request until there is
// something new, so the end is heard at once; a request it didn't hold (other tabs hold the
// server's places) is asked again after a pause.
async function poll() {
  if (polling) return;
  polling = true;
  let polls = 0;
  for (;;) {
    const state = await (await fetch('/api/action?from=' + logCount)).json();
    ++polls;
    logCount = state.count;
    if (state.running) {
      showLines(state.lines);
    } else {
      const answered = performance.now();
      // What the run did comes from the command's result, never from its lines.
      const failed = state.errors > 0 || state.failed;
      showLines(state.lines, element('div', failed ? 'error' : '', state.name +
        (state.errors ? ': ' + state.errors + ' errors' : state.failed ? ': failed' : ': done')));
      // After a failure the bar starts again from nothing; done, it stays full.
      $('progress').style.width = failed ? '0' : '100%';
      $('progress').className = failed ? 'failed' : '';
      outcomes = state.outcomes;
      outcomeErrors = new Map(state.entryErrors);
      render();
      const now = performance.now();
      document.body.dataset.actionMs = String(Math.round(now - actionStarted));
      document.body.dataset.actionSteps = 'the run ' + state.ms + ' ms on the server, ' + polls +
        ' polls, the last answered at ' + Math.round(answered - actionStarted) +
        ' ms, its lines shown and the rows marked ' + Math.round(now - answered) + ' ms later';
      document.body.dataset.done = state.name;
      break;
    }
    if (!state.held) await new Promise((r) => setTimeout(r, 100));
  }
  polling = false;
  setBusy(false);
}

async function action(url, body) {
  actionStarted = performance.now();
  const response = await post(url, body);
  if (!response.ok) {
    $('progress').style.width = '0';
    showLines([response.status === 409 ? 'eAnother action is running.'
      : 'oError: the server refused the action (' + response.status + ')']);
    return;
  }
  $('lines').replaceChildren();
  $('progress').style.width = '0';
  $('progress').className = '';
  logCount = 0;
  document.body.dataset.done = '';
  setBusy(true);
  poll();
}

// A PNG picture for a texture goes to the texture's PNG path, any other file to its file.
async function upload(index, file) {
  const png = entries.width[index] > 0 && /\.png$/i.test(file.name) ? '&png=1' : '';
  const response = await post('/api/upload?i=' + index + png, file);
  const result = await response.json().catch(() => ({ message: '' }));
  if (response.ok) {
    changed.add(index);
    showLines(['oreplaced ' + result.message + ' (' + file.size + ' bytes)']);
    render();
    if (current === index) showPreview(index);
  } else {
    showLines(['oError: can\'t replace ' + nameOf(index) + ' (' + response.status + ')',
      'e  reason: ' + result.message]);
  }
}

function setUpDrop() {
  const box = $('preview');
  box.addEventListener('dragover', (e) => { e.preventDefault(); box.classList.add('drop'); });
  box.addEventListener('dragleave', () => box.classList.remove('drop'));
  box.addEventListener('drop', (e) => {
    e.preventDefault();
    box.classList.remove('drop');
    if (current >= 0 && e.dataTransfer.files.length) upload(current, e.dataTransfer.files[0]);
  });
}

// A header cell dragged to another width sets its column's width in every row.
function followColumnWidths() {
  const observer = new ResizeObserver((changes) => {
    for (const change of changes) {
      const column = change.target.dataset.column;
      document.documentElement.style.setProperty('--w-' + column,
        change.target.getBoundingClientRect().width + 'px');
    }
  });
  for (const cell of document.querySelectorAll('#columns [data-column]')) observer.observe(cell);
}

function fillKinds() {
  const kinds = [...entries.kinds].sort();
  const select = $('kind');
  const add = (value, text) => {
    const option = element('option', '', text);
    option.value = value;
    select.append(option);
  };
  add('texture', 'textures');
  add('plain', 'plain files');
  for (const kind of kinds) if (kind !== 'file') add('=' + kind, kind);
}

// The server sends the entries by column; the page keeps them so.
function unpackEntries(columns) {
  columns.length = columns.count;
  return columns;
}

async function start() {
  const phases = [];
  const phase = (name) => phases.push(name + ' ' + Math.round(performance.now()));
  phase('script');
  const changedList = fetch('/api/changed').then((r) => r.json());
  const response = await fetch('/api/entries');
  phase('answer');
  const data = await response.json();
  phase('parsed');
  entries = unpackEntries(data.entries);
  phase('unpacked');
  $('archive').textContent = data.archive.split(/[\\/]/).pop();
  document.title = $('archive').textContent + ' \u2014 mirevolt view';
  changed = new Set(await changedList);
  buildTree();
  phase('tree');
  fillKinds();
  flatten();
  phase('shown');
  const timing = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/entries'));
  if (timing) phases.push('entries received ' + Math.round(timing.responseEnd) + ' (' + timing.transferSize + ' bytes)');
  document.body.dataset.openPhases = phases.join(', ');
  $('search').addEventListener('input', () => {
    searchTyped = performance.now();
    searchWanted = $('search').value;
    runSearch();
  });
  $('kind').addEventListener('change', () => { kindFilter = $('kind').value; flatten(); });
  $('viewport').addEventListener('scroll', () => requestAnimationFrame(render));
  window.addEventListener('resize', render);
  $('extract').onclick = () => action('/api/extract', [...selected].sort((a, b) => a - b).join(','));
  $('pack').onclick = () => action('/api/pack', '');
  $('test').onclick = () => action('/api/test', '');
  $('quit').onclick = async () => {
    await post('/api/quit', '');
    document.body.replaceChildren(element('p', '', 'The server has ended. This page can be closed.'));
  };
  setUpDrop();
  followColumnWidths();
  // The moment the tree can be used, for the browser test.
  document.body.dataset.ready = String(Math.round(performance.now()));
}

start();
