// The page's logic without the document: the entry columns as the server sends them, the
// folder tree and the rows it flattens into, the changed blocks and the outline around them,
// and what an upload stands for. view.js draws with it; node's test runner tests it.

// One entry's fields, in this order, as entryAt gives them.
export const NAME = 0, PATH = 1, PAYLOAD = 2, STORED = 3, FLAGS = 4, KIND = 5, WIDTH = 6,
  HEIGHT = 7, LEVELS = 8;

// The entries by column (entries_json in web/view_model.hpp): the name is its folder part and
// what follows it; the disk path is "." and the name followed by `paths`, or the whole path
// after "\u0001".
export function nameOf(entries, index) {
  return entries.folders[entries.folder[index]] + entries.names[index];
}

export function entryAt(entries, index) {
  const name = nameOf(entries, index);
  const path = entries.paths[index];
  return [name, path.charCodeAt(0) === 1 ? path.slice(1) : '.' + name + path,
    entries.payload[index], entries.stored[index], entries.flags.substr(index * 3, 3),
    entries.kinds[entries.kind[index]], entries.width[index], entries.height[index],
    entries.levels[index]];
}

// The last part of a name, after its last separator.
export function baseName(name) {
  return name.split(/[\\/]/).pop();
}

// The folder tree: each folder part's parts between separators are folders. Folders start
// open when `open`. treeOrder is the tree with every folder open (-1 - i for folder i, an
// entry's index otherwise), and folderEnd[i] where folder i's part of it ends: a filter
// flattens the tree in two passes over them, without walking it.
export function buildTree(entries, open) {
  const root = { name: '', children: new Map(), entries: [], open: true, depth: -1, id: -1 };
  const folderNodes = [];
  const nodeOf = entries.folders.map((text) => {
    let node = root;
    for (const part of text.split(/[\\/]/)) {
      if (part === '') continue;
      let child = node.children.get(part);
      if (!child) {
        child = { name: part, children: new Map(), entries: [], open, depth: node.depth + 1,
          id: folderNodes.length };
        folderNodes.push(child);
        node.children.set(part, child);
      }
      node = child;
    }
    return node;
  });
  const entryDepth = new Int32Array(entries.length);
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
  const treeOrder = new Int32Array(entries.length + folderNodes.length);
  const folderEnd = new Int32Array(folderNodes.length);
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
  return { root, folderNodes, entryDepth, treeOrder, folderEnd };
}

// Whether an entry is shown under a kind filter ('' every kind, 'texture', 'plain', or '=' and
// a kind's text) and a search's flags (one byte per entry, '1' = 49; null for every entry).
export function isShown(entries, index, kindFilter, matcher) {
  if (kindFilter !== '') {
    const kind = entries.kinds[entries.kind[index]];
    if (kindFilter === 'texture' && entries.width[index] === 0) return false;
    if (kindFilter === 'plain' && kind !== 'file') return false;
    if (kindFilter.startsWith('=') && kind !== kindFilter.slice(1)) return false;
  }
  return !matcher || matcher[index] === 49;
}

// The rows the list shows (an entry's index, or -1 - a folder's) and how many entries they
// stand for. With a search or a kind every folder that holds an entry shown opens and the
// others are left out; without, the open folders are walked.
export function flattenTree(entries, tree, kindFilter, matcher) {
  let shown = 0;
  const rows = [];
  if (matcher !== null || kindFilter !== '') {
    const order = tree.treeOrder, ends = tree.folderEnd;
    // How many entries shown come before each place of the tree's order, then the rows.
    const before = new Int32Array(order.length + 1);
    const searchOnly = kindFilter === '';
    for (let i = 0; i < order.length; ++i) {
      before[i] = shown;
      const item = order[i];
      if (item >= 0 && (searchOnly ? matcher[item] === 49 : isShown(entries, item, kindFilter, matcher))) ++shown;
    }
    before[order.length] = shown;
    for (let i = 0; i < order.length; ++i) {
      const item = order[i];
      const end = item >= 0 ? i + 1 : ends[-1 - item];
      if (before[end] > before[i]) rows.push(item);
    }
  } else {
    const walk = (node) => {
      for (const child of node.children.values()) {
        rows.push(-1 - child.id);
        if (child.open) walk(child);
        else shown += child.total;
      }
      for (const index of node.entries) rows.push(index);
      shown += node.entries.length;
    };
    walk(tree.root);
  }
  return { rows, shown };
}

// The changed blocks of a level from its bits (changed_blocks_json in web/view_model.hpp: hex,
// two digits a byte, block i at bit i % 8 of byte i / 8, blocks row by row), as block indices.
export function changedBlocks(bits, count) {
  const blocks = [];
  for (let block = 0; block < count; ++block) {
    const byte = parseInt(bits.substr((block >> 3) * 2, 2), 16);
    if (byte >> (block & 7) & 1) blocks.push(block);
  }
  return blocks;
}

// The outline of the changed region of a level of `columns` x `rows` blocks: the block edges
// that lie between a changed block and one that isn't (or the level's edge), as
// [x1, y1, x2, y2] in blocks, horizontal edges first. Joined where they continue, so that a
// whole changed picture is four lines, not a grid.
export function regionOutline(blocks, columns, rows) {
  const changed = new Uint8Array(columns * rows);
  for (const block of blocks) changed[block] = 1;
  const at = (x, y) => x >= 0 && y >= 0 && x < columns && y < rows && changed[y * columns + x] === 1;
  const lines = [];
  // An edge runs on while the same side of it is changed; it ends where that stops.
  const run = (length, count, edge, make) => {
    for (let line = 0; line <= count; ++line) {
      let start = -1, side = 0;
      for (let i = 0; i <= length; ++i) {
        const now = i < length ? edge(i, line) : 0;
        if (now !== side) {
          if (side !== 0) lines.push(make(start, i, line));
          start = i;
          side = now;
        }
      }
    }
  };
  // 1 where the block below the edge is changed and the one above isn't, 2 the other way.
  const crossing = (a, b) => (a === b ? 0 : a ? 2 : 1);
  run(columns, rows, (x, y) => crossing(at(x, y - 1), at(x, y)), (a, b, y) => [a, y, b, y]);
  run(rows, columns, (y, x) => crossing(at(x - 1, y), at(x, y)), (a, b, x) => [x, a, x, b]);
  return lines;
}

// What an upload for an entry stands for: a PNG picture of a texture (by the file's name), or
// the entry's file itself.
export function uploadIsPicture(fileName, isTexture) {
  return isTexture && /\.png$/i.test(fileName);
}

// The look of an action's line by its kind as the server sends it ('error' for an error line,
// 'note' for a line on standard error, 'out' for any other line).
export function lineLook(kind) {
  return kind === 'error' ? 'error' : kind === 'note' ? 'e' : '';
}
