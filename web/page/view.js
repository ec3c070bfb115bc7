// The page of `mirevolt view`: the entry tree (only the rows in view are in the document),
// search with the tool's name patterns, previews, and the actions, which the server runs
// with the command-line tool's own code.
import {
  NAME, PATH, PAYLOAD, STORED, FLAGS, KIND, WIDTH, HEIGHT, LEVELS, entryAt as entryColumns,
  nameOf as entryName, baseName, buildTree, flattenTree, changedBlocks, regionOutline,
  uploadIsPicture, lineLook,
} from './logic.mjs';

const token = document.querySelector('meta[name="mirevolt-token"]').content;
const ROW = 28;
const $ = (id) => document.getElementById(id);

// The entries by column as the server sends them (see entries_json in web/view_model.hpp).
let entries = { length: 0 };
// The folder tree (buildTree in logic.mjs); a row -1 - i is its folder i.
let tree = null;
let rows = [];               // what the list shows: an entry's index, or -1 - a folder's
let selected = new Set();
let lastClicked = -1;
let changed = new Set();      // entries replaced through the page in this session
let treeChanged = new Set();  // entries whose tree file Pack would not keep, as the server finds
// What the last Extract, Test or Pack did: one letter per entry (see OUTCOMES), and the error
// line's words of each entry with an error.
let outcomes = '';
let outcomeErrors = new Map();
const OUTCOMES = { w: 'written', t: 'tested', k: 'kept', p: 'packed', e: 'error' };
let matcher = null;          // one flag per entry ('1' = 49) from the server, or null for every entry
let kindFilter = '';
let current = -1;            // entry in the preview
// Previews shown so far: an answer for an earlier preview of the same entry (before an upload
// or Pack) is dropped.
let previews = 0;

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

function entryAt(index) {
  return entryColumns(entries, index);
}

function nameOf(index) {
  return entryName(entries, index);
}

function flatten() {
  const flat = flattenTree(entries, tree, kindFilter, matcher);
  rows = flat.rows;
  $('count').textContent =
    flat.shown + ' of ' + entries.length + (entries.length === 1 ? ' entry' : ' entries');
  $('spacer').style.height = rows.length * ROW + 'px';
  render();
}

function span(cls, text) {
  const s = document.createElement('span');
  s.className = cls;
  if (text !== undefined) s.textContent = text;
  return s;
}

function isChanged(index) {
  return changed.has(index) || treeChanged.has(index);
}

// The tree's files that differ from the archive's entries. The server takes a file that the
// record of what x wrote vouches for without reading it and compares any other, which can take
// a while on a large tree: the list is shown first and the badges follow.
async function refreshTreeChanges() {
  const response = await fetch('/api/tree-changes');
  if (!response.ok) return;
  const found = new Set(await response.json());
  document.body.dataset.treeChanges = String(found.size);
  // The rows are made again only when the marks differ.
  if (found.size === treeChanged.size && [...found].every((i) => treeChanged.has(i))) return;
  treeChanged = found;
  render();
}

function entryRow(index, depth) {
  const entry = entryAt(index);
  const row = document.createElement('div');
  row.className = 'row entry';
  if (selected.has(index)) row.classList.add('selected');
  if (isChanged(index)) row.classList.add('changed');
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
  name.append(span('base', baseName(entry[NAME])));
  // The whole name on hover; the marks have a column of their own, so the name keeps its room.
  name.title = entry[NAME];
  const marks = span('marks');
  if (isChanged(index)) marks.append(span('badge changed', 'changed'));
  const outcome = OUTCOMES[outcomes[index]];
  if (outcome) {
    row.dataset.outcome = outcome;
    const badge = span('badge outcome ' + outcome, outcome);
    if (outcomeErrors.has(index)) badge.title = outcomeErrors.get(index);
    marks.append(badge);
  }
  const path = span('path');
  const bdi = document.createElement('bdi');
  bdi.textContent = entry[PATH];
  path.append(bdi);
  path.title = entry[PATH];
  row.append(name, marks, span('num payload', entry[PAYLOAD]), span('num stored', entry[STORED]),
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
  let depth = 0;
  for (let i = first; i < last; ++i) {
    const row = rows[i];
    depth = Math.max(depth, row < 0 ? tree.folderNodes[-1 - row].depth : tree.entryDepth[row]);
    made.push(row < 0 ? folderRow(tree.folderNodes[-1 - row]) : entryRow(row, tree.entryDepth[row]));
  }
  box.replaceChildren(...made);
  // The name column is as wide in every row and the heading: wide enough for the deepest row's
  // indentation, its picture and 12 characters of its name.
  document.documentElement.style.setProperty('--name-min', 'calc(' + (depth * 16 + 40) + 'px + 12ch)');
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
  const shown = ++previews;
  delete $('preview').dataset.compared;
  const entry = entryAt(index);
  const box = $('preview');
  const response = await fetch('/api/entry?i=' + index);
  if (previews !== shown) return;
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
  if (!info.damaged) showTreeFile(index, info, shown);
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
async function showTreeFile(index, info, shown) {
  const tree = await (await fetch('/api/tree?i=' + index)).json();
  if (previews !== shown) return;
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
    archiveRow.before(note, toggle, changesSwitch(box));
    archiveRow.after(...sides.slice(1).map(([, row]) => row));
    for (const [, row] of sides.slice(1)) outlineChangedBlocks(index, row, shown);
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

// Whether the changed region's outline is drawn over the pictures (the preview's switch).
let showChanges = true;

// The switch that shows or hides the outlines, for every preview alike.
function changesSwitch(box) {
  const label = element('label', 'changes-switch');
  const check = element('input');
  check.type = 'checkbox';
  check.id = 'show-changes';
  check.checked = showChanges;
  check.onchange = () => {
    showChanges = check.checked;
    box.classList.toggle('hide-changes', !showChanges);
  };
  box.classList.toggle('hide-changes', !showChanges);
  label.append(check, ' Outline the changes');
  return label;
}

// What each side's count counts.
const COUNTED = {
  tree: [['differs in the picture', 'differ in the picture'], 'the 4x4 blocks where the tree\'s picture looks different from the archive\'s'],
  packed: [['differs once encoded', 'differ once encoded'], 'the 4x4 blocks where the new archive\'s texture, as encoded, looks different from the archive\'s: an edit the encoding can\'t show leaves its block as it was'],
};

// Outlines, over each level of the tree file's or the new archive's row, the region of 4x4
// blocks that the server finds changed from the archive's texture (by the rule that keeps a
// picture's blocks): its border only, thin, so that the picture stays in sight. The blocks
// are in the canvas's data-blocks ("column,row" each).
async function outlineChangedBlocks(index, row, shown) {
  const side = row.classList.contains('tree') ? 'tree' : 'packed';
  const response = await fetch('/api/blocks?i=' + index + '&side=' + side);
  if (!response.ok || previews !== shown) return;
  const { levels } = await response.json();
  const [counted, meaning] = COUNTED[side];
  row.querySelectorAll('figure').forEach((figure, level) => {
    const info = levels[level];
    const img = figure.querySelector('img');
    if (!info || !img) return;
    const caption = figure.querySelector('figcaption');
    if (info.sizeDiffers) {
      caption.textContent += ', another size';
      return;
    }
    caption.textContent += ', ' + info.changed + (info.changed === 1 ? ' block ' + counted[0] : ' blocks ' + counted[1]);
    caption.title = meaning;
    if (!info.changed) return;
    const blocks = changedBlocks(info.bits, info.columns * info.rows);
    // At most 1024 pixels across: a large level is drawn scaled down.
    const scale = Math.min(img.width / info.width, 1024 / Math.max(info.width, info.height));
    const canvas = element('canvas', 'blocks');
    canvas.width = Math.max(1, Math.round(info.width * scale));
    canvas.height = Math.max(1, Math.round(info.height * scale));
    const context = canvas.getContext('2d');
    // Two pixels wide on the screen, whatever the canvas's scale.
    const shown = Math.min(img.width, 512);
    context.lineWidth = Math.max(1, 2 * canvas.width / shown);
    const half = context.lineWidth / 2;
    const clampX = (x) => Math.min(Math.max(x, half), canvas.width - half);
    const clampY = (y) => Math.min(Math.max(y, half), canvas.height - half);
    const step = 4 * scale;
    context.beginPath();
    for (const [x1, y1, x2, y2] of regionOutline(blocks, info.columns, info.rows)) {
      context.moveTo(clampX(Math.min(x1 * step, canvas.width)), clampY(Math.min(y1 * step, canvas.height)));
      context.lineTo(clampX(Math.min(x2 * step, canvas.width)), clampY(Math.min(y2 * step, canvas.height)));
    }
    // A dark edge on each side of the line keeps it in sight on any picture.
    const width = context.lineWidth;
    context.strokeStyle = 'rgba(0, 0, 0, 0.7)';
    context.lineWidth = 2 * width;
    context.stroke();
    context.strokeStyle = '#ff00c8';
    context.lineWidth = width;
    context.stroke();
    canvas.dataset.blocks = blocks.map((b) => (b % info.columns) + ',' + Math.floor(b / info.columns)).join(' ');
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

// One element per run of lines that look alike (a Test's thousands of lines are a few
// elements, not one each), then `last` if given (an action's last word), and the last LOG_LINES
// lines kept. A line is [kind, text] as the server sends it.
function showLines(lines, last) {
  const pre = $('lines');
  const shown = lines.length > LOG_LINES ? lines.slice(lines.length - LOG_LINES) : lines;
  const box = document.createDocumentFragment();
  for (let i = 0; i < shown.length;) {
    const look = lineLook(shown[i][0]);
    let end = i + 1;
    while (end < shown.length && lineLook(shown[end][0]) === look) ++end;
    const run = element('div', look, shown.slice(i, end).map((line) => line[1]).join('\n'));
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
  pre.scrollTop = pre.scrollHeight;
}

// The action's last word: done or failed, and after Pack the new archive and what to do next.
function lastWord(state, failed) {
  const text = state.name + (state.errors ? ': ' + state.errors + ' errors' : state.failed ? ': failed' : ': done');
  const word = element('div', failed ? 'error' : '', text);
  if (state.name === 'pack' && !state.failed && state.wrote) {
    word.textContent += ', wrote ' + state.wrote + '. Next: Test it, then `mirevolt apply ' +
      state.archive + ' ' + state.tree + '` (the tree as a mod; the original is kept), or copy ' +
      baseName(state.wrote) + ' over ' + baseName(state.archive) + ' yourself.';
  }
  return word;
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
    if (state.progress !== null) $('progress').style.width = state.progress + '%';
    if (state.running) {
      showLines(state.lines);
    } else {
      const answered = performance.now();
      // What the run did comes from the command's result, never from its lines.
      const failed = state.errors > 0 || state.failed;
      showLines(state.lines, lastWord(state, failed));
      // After a failure the bar starts again from nothing; done, it stays full.
      $('progress').style.width = failed ? '0' : '100%';
      $('progress').className = failed ? 'failed' : '';
      outcomes = state.outcomes;
      outcomeErrors = new Map(state.entryErrors);
      render();
      // Pack and Extract change what the open preview compares: it is shown again.
      if (current >= 0 && (state.name === 'pack' || state.name === 'extract')) showPreview(current);
      if (state.name === 'extract') refreshTreeChanges();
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
    showLines([response.status === 409 ? ['note', 'Another action is running.']
      : ['error', 'Error: the server refused the action (' + response.status + ')']]);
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
  const png = uploadIsPicture(file.name, entries.width[index] > 0) ? '&png=1' : '';
  const response = await post('/api/upload?i=' + index + png, file);
  const result = await response.json().catch(() => ({ message: '' }));
  if (response.ok) {
    changed.add(index);
    showLines([['out', 'replaced ' + result.message + ' (' + file.size + ' bytes)']]);
    render();
    if (current === index) showPreview(index);
  } else {
    showLines([['error', 'Error: can\'t replace ' + nameOf(index) + ' (' + response.status + ')'],
      ['note', '  reason: ' + result.message]]);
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
  // Small archives open with every folder open; large ones with the folders closed.
  tree = buildTree(entries, entries.length <= 5000);
  phase('tree');
  fillKinds();
  flatten();
  phase('shown');
  // Once the page has had its first second to itself: the look takes a core for a while on a
  // large tree.
  setTimeout(refreshTreeChanges, 1000);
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
