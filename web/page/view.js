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

let entries = [];
let root = null;             // folder tree
let rows = [];               // what the list shows: {folder} or {entry: index, depth}
let selected = new Set();
let lastClicked = -1;
let changed = new Set();
let outcomes = new Map();    // entry -> [what, error] from the last Extract, Test or Pack
let matcher = null;          // one flag per entry ('1' = 49) from the server, or null for every entry
let kindFilter = '';
let current = -1;            // entry in the preview

// ---- Search: the server matches, with the command line's own matcher ----

// The entries the search text selects, as one flag per entry; null for every entry.
async function searchEntries(text) {
  if (!text.trim()) return null;
  const response = await fetch('/api/search?q=' + encodeURIComponent(text.trim()));
  return new Uint8Array(await response.arrayBuffer());
}

// One question at a time: keys typed while the server answers are asked together after it,
// so fast typing never queues a search per key.
let searchTyped = 0;        // when the newest text was typed
let searchWanted = null;    // text not asked yet
let searching = false;

async function runSearch() {
  if (searching) return;
  searching = true;
  while (searchWanted !== null) {
    const text = searchWanted;
    const typed = searchTyped;
    searchWanted = null;
    const flags = await searchEntries(text);
    if (searchWanted !== null) continue;  // already out of date
    const answered = performance.now();
    matcher = flags;
    $('viewport').scrollTop = 0;
    flatten();
    // From the key to the list shown, for the browser test.
    document.body.dataset.searchMs = String(Math.round(performance.now() - typed));
    document.body.dataset.searchServerMs = String(Math.round(answered - typed));
    document.body.dataset.searched = text;
  }
  searching = false;
}

// ---- The tree ----

// Small archives open with every folder open; large ones with the folders closed.
function buildTree() {
  const openFolders = entries.length <= 5000;
  root = { name: '', children: new Map(), entries: [], open: true, depth: -1 };
  entries.forEach((entry, index) => {
    const parts = entry[NAME].split(/[\\/]/).filter((p) => p !== '');
    let node = root;
    for (let i = 0; i < parts.length - 1; ++i) {
      let child = node.children.get(parts[i]);
      if (!child) {
        child = { name: parts[i], children: new Map(), entries: [], open: openFolders,
          depth: node.depth + 1 };
        node.children.set(parts[i], child);
      }
      node = child;
    }
    node.entries.push(index);
  });
  const total = (node) => {
    node.total = node.entries.length;
    for (const child of node.children.values()) node.total += total(child);
    return node.total;
  };
  total(root);
}

function wanted(index) {
  const entry = entries[index];
  if (kindFilter === 'texture' && entry[WIDTH] === 0) return false;
  if (kindFilter === 'plain' && entry[KIND] !== 'file') return false;
  if (kindFilter.startsWith('=') && entry[KIND] !== kindFilter.slice(1)) return false;
  return !matcher || matcher[index] === 49;
}

// Flattens the tree into the rows shown; with a search every folder that holds a match opens.
function flatten() {
  const filtering = matcher !== null || kindFilter !== '';
  const out = [];
  let shown = 0;
  const walk = (node) => {
    const start = out.length;
    for (const child of node.children.values()) {
      const at = out.length;
      out.push({ folder: child, depth: child.depth });
      const before = shown;
      if (child.open || filtering) walk(child);
      else shown += filtering ? countWanted(child) : child.total;
      if (filtering && shown === before) out.length = at;
    }
    for (const index of node.entries) {
      if (!wanted(index)) continue;
      ++shown;
      out.push({ entry: index, depth: node.depth + 1 });
    }
    return out.length - start;
  };
  walk(root);
  rows = out;
  $('count').textContent = shown + ' of ' + entries.length + ' entries';
  $('spacer').style.height = rows.length * ROW + 'px';
  render();
}

function countWanted(node) {
  let n = node.entries.filter(wanted).length;
  for (const child of node.children.values()) n += countWanted(child);
  return n;
}

function span(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  if (text !== undefined) s.textContent = text;
  return s;
}

function entryRow(index, depth) {
  const entry = entries[index];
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
  const outcome = outcomes.get(index);
  if (outcome) {
    row.dataset.outcome = outcome[0];
    const badge = span('outcome ' + outcome[0], outcome[0]);
    if (outcome[1]) badge.title = outcome[1];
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
    made.push(row.folder ? folderRow(row.folder) : entryRow(row.entry, row.depth));
  }
  box.replaceChildren(...made);
}

function visibleEntries() {
  return rows.filter((r) => r.folder === undefined).map((r) => r.entry);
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
  const entry = entries[index];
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

// ---- Actions ----

function post(url, body) {
  return fetch(url, { method: 'POST', headers: { 'X-Mirevolt-Token': token }, body });
}

let logCount = 0;
let polling = false;
let actionStarted = 0;
// The log keeps the last lines only: 20,000 lines of a Test would slow the page down.
const LOG_LINES = 1000;

function logLine(line) {
  const div = element('div', line[0] === 'e' ? 'e' : '', line.slice(1));
  if (line.startsWith('oError:')) div.className = 'error';
  return div;
}

function showLines(lines) {
  const pre = $('lines');
  const shown = lines.length > LOG_LINES ? lines.slice(lines.length - LOG_LINES) : lines;
  const box = document.createDocumentFragment();
  for (const line of shown) box.append(logLine(line));
  pre.append(box);
  let extra = pre.childElementCount - LOG_LINES;
  while (extra-- > 0) pre.firstChild.remove();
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

async function poll() {
  if (polling) return;
  polling = true;
  for (;;) {
    const state = await (await fetch('/api/action?from=' + logCount)).json();
    logCount = state.count;
    showLines(state.lines);
    if (!state.running) {
      // What the run did comes from the command's result, never from its lines.
      const failed = state.errors > 0 || state.failed;
      const done = element('div', failed ? 'error' : '', state.name +
        (state.errors ? ': ' + state.errors + ' errors' : state.failed ? ': failed' : ': done'));
      $('lines').append(done);
      $('lines').scrollTop = $('lines').scrollHeight;
      // After a failure the bar starts again from nothing; done, it stays full.
      $('progress').style.width = failed ? '0' : '100%';
      $('progress').className = failed ? 'failed' : '';
      outcomes = new Map(state.handled.map(([index, what, error]) => [index, [what, error]]));
      render();
      document.body.dataset.actionMs = String(Math.round(performance.now() - actionStarted));
      document.body.dataset.done = state.name;
      break;
    }
    await new Promise((r) => setTimeout(r, 100));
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
  const png = entries[index][WIDTH] > 0 && /\.png$/i.test(file.name) ? '&png=1' : '';
  const response = await post('/api/upload?i=' + index + png, file);
  const result = await response.json().catch(() => ({ message: '' }));
  if (response.ok) {
    changed.add(index);
    showLines(['oreplaced ' + result.message + ' (' + file.size + ' bytes)']);
    render();
    if (current === index) showPreview(index);
  } else {
    showLines(['oError: can\'t replace ' + entries[index][NAME] + ' (' + response.status + ')',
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
  const kinds = [...new Set(entries.map((e) => e[KIND]))].sort();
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

// The server sends the entries by column; the page keeps one array per entry.
function unpackEntries(columns) {
  const names = columns.names.split('\0');
  const paths = columns.paths.split('\0');
  const out = new Array(columns.count);
  for (let i = 0; i < columns.count; ++i) {
    out[i] = [names[i], paths[i] || '.' + names[i], columns.payload[i], columns.stored[i],
      columns.flags.substr(i * 3, 3), columns.kinds[columns.kind[i]], columns.width[i],
      columns.height[i], columns.levels[i]];
  }
  return out;
}

async function start() {
  const changedList = fetch('/api/changed').then((r) => r.json());
  const data = await (await fetch('/api/entries')).json();
  entries = unpackEntries(data.entries);
  $('archive').textContent = data.archive.split(/[\\/]/).pop();
  document.title = $('archive').textContent + ' \u2014 mirevolt view';
  changed = new Set(await changedList);
  buildTree();
  fillKinds();
  flatten();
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
