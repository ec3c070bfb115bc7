// The page's logic without a browser (web/page/logic.mjs), under node's test runner:
//   node --test tests/web/page_logic_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  NAME, PATH, KIND, entryAt, buildTree, flattenTree, changedBlocks, regionOutline,
  uploadIsPicture, lineLook,
} from '../../web/page/logic.mjs';

const wire = JSON.parse(readFileSync(new URL('./wire_cases.json', import.meta.url)));

// Entries by column as the server sends them, from [folder part, name, kind, width].
function columns(list) {
  const folders = [...new Set(list.map(([folder]) => folder))];
  const kinds = [...new Set(list.map(([, , kind]) => kind))];
  return {
    length: list.length, count: list.length, folders,
    folder: list.map(([folder]) => folders.indexOf(folder)),
    names: list.map(([, name]) => name), paths: list.map(() => ''),
    payload: list.map(() => 1), stored: list.map(() => 1), flags: '---'.repeat(list.length),
    kinds, kind: list.map(([, , kind]) => kinds.indexOf(kind)),
    width: list.map(([, , , width]) => width), height: list.map(([, , , width]) => width),
    levels: list.map(() => 0),
  };
}

test('entry columns of the shared cases give the names and paths shown', () => {
  for (const c of wire.entries) {
    const entries = { ...columns([[c.folder, c.base, 'file', 0]]), paths: [c.path] };
    const entry = entryAt(entries, 0);
    assert.equal(entry[NAME], c.shownName, c.name);
    assert.equal(entry[PATH], c.shownPath, c.name);
    assert.equal(entry[KIND], 'file');
  }
});

test('block bits of the shared cases give the changed blocks', () => {
  for (const c of wire.blocks) {
    assert.deepEqual(changedBlocks(c.bits, c.columns * c.rows), c.changed, c.about);
  }
});

const sample = columns([
  ['\\textures\\walls\\', 'brick.texture', 'DXT1', 16],
  ['\\textures\\ui\\', 'icon.tga', 'BGR24', 8],
  ['\\readme\\', 'notes.txt', 'file', 0],
  ['', 'top.txt', 'file', 0],
  ['\\textures\\walls\\', 'stone.texture', 'DXT5', 16],
]);
const flags = (selected) => Uint8Array.from(sample.names, (_, i) => (selected.includes(i) ? 49 : 48));

test('the tree flattens into the rows shown, folders first, by filter', () => {
  const names = (tree, rows) => rows.map((row) => (row < 0 ? tree.folderNodes[-1 - row].name + '/' : sample.names[row]));
  const cases = [
    // [open, kind filter, search's selected entries, rows, entries counted]
    [true, '', null, ['textures/', 'walls/', 'brick.texture', 'stone.texture', 'ui/', 'icon.tga', 'readme/', 'notes.txt', 'top.txt'], 5],
    [false, '', null, ['textures/', 'readme/', 'top.txt'], 5],
    [false, 'texture', null, ['textures/', 'walls/', 'brick.texture', 'stone.texture', 'ui/', 'icon.tga'], 3],
    [false, 'plain', null, ['readme/', 'notes.txt', 'top.txt'], 2],
    [false, '=DXT5', null, ['textures/', 'walls/', 'stone.texture'], 1],
    [false, '', [1, 3], ['textures/', 'ui/', 'icon.tga', 'top.txt'], 2],
    [false, 'plain', [1, 3], ['top.txt'], 1],
    [true, '', [], [], 0],
  ];
  for (const [open, kind, selected, rows, shown] of cases) {
    const tree = buildTree(sample, open);
    const flat = flattenTree(sample, tree, kind, selected && flags(selected));
    const about = JSON.stringify([open, kind, selected]);
    assert.deepEqual(names(tree, flat.rows), rows, about);
    assert.equal(flat.shown, shown, about);
  }
  const tree = buildTree(sample, true);
  assert.deepEqual([...tree.entryDepth], [2, 2, 1, 0, 2]);
  assert.equal(tree.root.total, 5);
});

test('the outline of a changed region is its border, not a grid', () => {
  const sorted = (lines) => lines.map((l) => l.join(',')).sort();
  const cases = [
    // [about, columns, rows, changed blocks, lines]
    ['one block', 3, 2, [4], ['1,1,2,1', '1,2,2,2', '1,1,1,2', '2,1,2,2']],
    ['a whole level: four lines', 4, 4, [...Array(16).keys()], ['0,0,4,0', '0,4,4,4', '0,0,0,4', '4,0,4,4']],
    ['two blocks side by side', 3, 1, [0, 1], ['0,0,2,0', '0,1,2,1', '0,0,0,1', '2,0,2,1']],
    ['an L', 2, 2, [0, 1, 2], ['0,0,2,0', '1,1,2,1', '0,2,1,2', '0,0,0,2', '1,1,1,2', '2,0,2,1']],
    // Where two regions meet at a corner each keeps its own border.
    ['two corners touching', 2, 2, [0, 3], ['0,0,1,0', '0,1,1,1', '1,1,2,1', '1,2,2,2', '0,0,0,1', '1,0,1,1', '1,1,1,2', '2,1,2,2']],
    ['nothing', 2, 2, [], []],
  ];
  for (const [about, cols, rows, blocks, lines] of cases) {
    assert.deepEqual(sorted(regionOutline(blocks, cols, rows)), sorted(lines.map((l) => l.split(',').map(Number))), about);
  }
});

test('an upload is a texture\'s picture only for a PNG file of a texture', () => {
  const cases = [
    ['brick.png', true, true], ['BRICK.PNG', true, true], ['brick.dds', true, false],
    ['notes.png', false, false], ['png', true, false], ['a.png.txt', true, false],
  ];
  for (const [name, texture, picture] of cases) assert.equal(uploadIsPicture(name, texture), picture, name);
});

test('a line looks as its kind says', () => {
  assert.deepEqual(['error', 'note', 'progress', 'out'].map(lineLook), ['error', 'e', '', '']);
});
