// Differential test: the URL library (through url-inspect --batch) against Node's URL on
// the shared conformance inputs and on many generated and mutated inputs.
//
//   node differential.mjs URL_INSPECT TESTDATA_FOLDER [--seed N] [--count N] [--show N]
//
// Deterministic for a given seed. Fails on any disagreement outside KNOWN_DIFFERENCES.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { domainToASCII, domainToUnicode } from 'node:url';

const [inspectPath, testdata, ...rest] = process.argv.slice(2);
if (!inspectPath || !testdata) {
  console.error('usage: differential.mjs URL_INSPECT TESTDATA_FOLDER [--seed N] [--count N]');
  process.exit(2);
}
const option = (name, fallback) => {
  const at = rest.indexOf(name);
  return at >= 0 ? Number(rest[at + 1]) : fallback;
};
const seed = option('--seed', 20261215);
const mutatedCount = option('--count', 40000);
const showLimit = option('--show', 20);

const GETTERS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
  'port', 'pathname', 'search', 'hash'];

// Differences that are not faults of the library, each with the reason. Each rule adjusts a
// pair of answers (symmetrically, or by accepting ours when it explains the gap exactly);
// a disagreement is forgiven only when the rules together make the answers equal.
const KNOWN_DIFFERENCES = [
  {
    name: 'caret-in-path',
    why: 'The standard now percent-encodes "^" in paths (the conformance data expects %5E); ' +
      'Node 20 predates that change and keeps "^".',
    adjust: (ours, node) => [mapFields(ours, (v) => v.replaceAll('%5E', '^')),
      mapFields(node, (v) => v.replaceAll('%5E', '^'))],
  },
  {
    name: 'opaque-path-spaces',
    why: 'The standard now drops spaces at the end of an opaque path that precede "?" or "#" ' +
      '(the conformance data expects this); Node 20 keeps them.',
    adjust: (ours, node) => [mapFields(ours, stripOpaqueSpaces), mapFields(node, stripOpaqueSpaces)],
  },
  {
    name: 'unresolved-dot-segments',
    why: 'Node 20 leaves ".." and "." segments in place in some paths that also hold a ' +
      'segment starting with "." (such as "/a/.x/../b"); the standard removes them. Forgiven ' +
      'only when removing them from Node\'s path gives exactly our path.',
    adjust: (ours, node) => [ours, withPathname(node, removeDotSegments(node.pathname))],
  },
  {
    name: 'emptied-non-special-path',
    why: 'Node 20 serializes "sc://h/.." with an empty path; the standard appends an empty ' +
      'segment after the last ".." and gives "sc://h/".',
    adjust: (ours, node) => [ours, ours.pathname === '/' && node.pathname === '' &&
      node.host !== undefined && !specialSchemes.has(node.protocol) ? withPathname(node, '/') : node],
  },
  {
    name: 'file-segment-like-drive-letter',
    why: 'Node 20 never removes a first file: path segment that starts with a letter and ":" ' +
      '(such as "u:p@x"); the standard protects only a whole drive letter ("c:").',
    adjust: (ours, node) => {
      const first = /^\/[A-Za-z]:[^/]*/.exec(node.pathname ?? '');
      if (node.protocol !== 'file:' || ours.protocol !== 'file:' || !first) return [ours, node];
      const rest = node.pathname.slice(first[0].length);
      return [ours, withPathname(node, rest === '' ? '/' : rest)];
    },
  },
  {
    name: 'fragment-against-opaque-base',
    why: 'Node 20 resolves a scheme-less input that contains "#" (but does not start with it) ' +
      'against a base with an opaque path, such as "x#y" against "data:text/plain,x"; the ' +
      'standard fails there: only a lone fragment applies to such a base.',
    adjust: (ours, node, input, base) => [ours, ours.failure === true && !node.failure &&
      base !== null && hasOpaquePath(base) && input.includes('#') &&
      !input.replace(/^[\u0000-\u0020]+/, '').startsWith('#') ? ours : node],
  },
  {
    name: 'bidi-rule',
    why: 'Node 20 accepts domains that break the Bidi rule of RFC 5893 (a label mixing ' +
      'left-to-right letters with Hebrew or Arabic, or starting with a digit, in a domain that ' +
      'has right-to-left labels); UTS #46 with CheckBidi=true, as the standard asks and this ' +
      'library applies to right-to-left labels, rejects them.',
    adjust: (ours, node) => [ours, ours.failure === true && !node.failure &&
      RIGHT_TO_LEFT.test(domainToUnicode(node.hostname)) ? ours : node],
  },
  {
    name: 'non-canonical-a-label',
    why: 'Node 20 accepts "xn--" labels that are not the Punycode form of any valid Unicode ' +
      'label: ones decoding to ASCII only ("xn--x-") or encoding back differently ' +
      '("xn---ls8h"); UTS #46 rejects them as invalid A-labels.',
    adjust: (ours, node) => [ours, ours.failure === true && !node.failure &&
      node.hostname.split('.').some((label) => {
        if (!label.startsWith('xn--')) return false;
        const unicode = domainToUnicode(label);
        return !/[^\u0000-\u007f]/.test(unicode) || domainToASCII(unicode) !== label;
      }) ? ours : node],
  },
];

const specialSchemes = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:']);
// Hebrew, Arabic, Syriac, Thaana, NKo and their presentation forms and supplements.
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]|[\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

function mapFields(answer, change) {
  if (answer.failure) return answer;
  return Object.fromEntries(Object.entries(answer).map(([key, value]) => [key, change(value)]));
}

// The answer with another path, its href rebuilt around it. Neither the scheme, the userinfo,
// the host nor the path may hold a raw "?" or "#", so the path ends before the first of them.
function withPathname(answer, pathname) {
  if (answer.failure || pathname === answer.pathname) return answer;
  const match = /[?#]/.exec(answer.href);
  const end = match ? match.index : answer.href.length;
  const start = end - answer.pathname.length;
  if (answer.href.slice(start, end) !== answer.pathname) return answer;
  const href = answer.href.slice(0, start) + pathname + answer.href.slice(end);
  return { ...answer, href, pathname };
}

function removeDotSegments(pathname) {
  if (typeof pathname !== 'string' || !pathname.startsWith('/')) return pathname;
  const single = (segment) => /^(\.|%2e)$/i.test(segment);
  const double = (segment) => /^(\.|%2e)(\.|%2e)$/i.test(segment);
  const segments = pathname.slice(1).split('/');
  const output = [];
  segments.forEach((segment, index) => {
    const last = index === segments.length - 1;
    if (double(segment)) {
      output.pop();
      if (last) output.push('');
    } else if (single(segment)) {
      if (last) output.push('');
    } else {
      output.push(segment);
    }
  });
  return `/${output.join('/')}`;
}

function hasOpaquePath(base) {
  try {
    const url = new URL(base);
    return !url.pathname.startsWith('/') && url.host === '' &&
      !url.href.startsWith(`${url.protocol}//`);
  } catch {
    return false;
  }
}

function stripOpaqueSpaces(text) {
  return text.replace(/ +(?=[?#]|$)/g, '');
}

// --- deterministic random numbers (mulberry32)
let state = seed >>> 0;
function random() {
  state = (state + 0x6D2B79F5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

// --- inputs
const SCHEMES = ['http', 'https', 'HTTP', 'file', 'FILE', 'ws', 'wss', 'ftp', 'foo', 'sc', 'data',
  'blob', 'javascript', 'mailto', 'web+demo', 'a1', 'a+b-c.d', 'about', 'non-special', ''];
const SEPARATORS = [':', '://', ':/', ':\\\\', ':///', ':\\', ':/\\', ':////', '://\\'];
const USERINFO = ['', '', '', 'user@', 'user:pass@', ':@', '@', 'a@b@', 'u:p:q@', '%61:%40@',
  'ü:ß@', 'a b@', 'user:@', ':pass@', '\\@', '[@'];
const HOSTS = ['example.com', 'EXAMPLE.COM', 'ex%41mple.com', 'localhost', 'LOCALHOST',
  '127.0.0.1', '127.1', '0x7f.1', '0177.0.0.1', '0x7F000001', '2130706433', '4294967295',
  '4294967296', '1.2.3.4.5', '1.2.3.4.', '0x', '0x.0x.0', '09', '1.2.3.09', '999999999999',
  '0xffffffff', '1.0x100.3', '256.0.0.1', '0..0', 'a.1', '1.a', 'a.0x1', 'a.09', 'foo.0x',
  '[::]', '[::1]', '[1:2:3:4:5:6:7:8]', '[::ffff:1.2.3.4]', '[1::2:0:0:3]',
  '[0:0:1:0:0:0:0:0]', '[::1.2.3.]', '[1:2:3:4:5:6:7:8:9]', '[::127.0.0.1]', '[FFFF::]',
  '[1::]', '[::1:0:0]', '[0::0:0]', '[1:0:0:2:0:0:0:3]', '[::1.2.3.04]', '[1::2::3]', '[]',
  '[:]', '[v1.x]', 'xn--nxasmq6b', 'xn--', 'xn--a', 'XN--ls8h', 'münchen.de', 'Ｅｘａｍｐｌｅ.com',
  'faß.de', 'a\u3002b', '\u0661.\u0662', 'a\u200db', '\u05d0\u05d1.com', 'ab--c', '-x.y', 'x-',
  'a_b', 'a%20b', 'a%2fb', '%zz', 'a<b', 'a^b', 'a|b', 'a%00b', '\u00ad', 'exa\u00admple',
  '\ufffd', '💩.la', 'ﬀ.com', '', '.', '..', 'a..b', 'a.', '%2e', 'x%2E', 'x%c3%bc',
  'x%ff', '\u2260.com', 'x\u0300', '\u0300x', 'ǅ.com', 'I\u0307.com', 'xn--ls8h.xn--mhb'];
const PORTS = ['', '', '', ':', ':0', ':80', ':443', ':21', ':8080', ':65535', ':65536',
  ':0080', ':00000000000000000000080', ':x', ':-1', ':1a', ':99999999999'];
const PATHS = ['', '/', '/a/./b/../c', '/%2e/', '/.%2E/x', '/%2e%2E/', '/./../..', '/C|/x',
  '/C:/x/../..', '\\a\\b', '//x', '/ü', '/%zz', '/a b', '/a^b', '/{}`', '/a?b', '/C|',
  '/c:/../..', '/a/%2f/b', '/..;/', '/./', '/a/..', '/\ufffd', '/%E2%80%AE', '/a\u0000b',
  '/a#b', '/ /', '/.../', '/%2e.', 'C:/x', 'a/b', '..', '.', '%2e', '/a/b/c/../../../../d'];
const QUERIES = ['', '', '?', '?a=b', "?'", '?a b<>"', '?%zz', '?ü', '??', '?#', '?\u0000',
  '?a=b&c=d', '?{}|\\^`'];
const FRAGMENTS = ['', '', '#', '#x', '#a b', '#`<>"', '#ü', '##', '#\u0000', '#%zz', '#{}'];
const INSERTS = ['/', '\\', ':', '@', '.', '%', '#', '?', '[', ']', ' ', '\t', '\n', '\r',
  '\u0000', '\u001f', '\u007f', 'é', '\u3002', 'ß', '\u200d', '\u0661', '🌍', '\ufffd', '%2e',
  '%2E', '%41', '%c3%a9', '%', 'x', 'X', '0', '9', '0x', '^', '|', '<', '>', '"', "'", '`',
  '{', '}', '..', './', '../', '//', 'xn--', '::', '[::1]', '\u00a0', '\u2028', '\ufeff',
  '\u0130', 'Ⅷ', 'ﬃ', '\u05d0', '\u0300'];
const BASES = [null, null, null, 'http://example.org/foo/bar', 'https://user:pw@h.example:8443/a/b?q#f',
  'file:///C:/dir/file', 'file://host/share/x', 'file:///', 'sc://host/path', 'sc:opaque',
  'about:blank', 'data:text/plain,x', 'http://[::1]/x', 'non-special:/a/b/', 'ws://h/', 'blob:https://a/b'];

function generated() {
  let text = pick(SCHEMES);
  if (text !== '' || chance(0.5)) text += pick(SEPARATORS);
  text += pick(USERINFO) + pick(HOSTS) + pick(PORTS) + pick(PATHS) + pick(QUERIES) + pick(FRAGMENTS);
  if (chance(0.1)) text = pick([' ', '\t', '\u0000', '\u001f ']) + text;
  if (chance(0.1)) text += pick([' ', '\n', '\u0001']);
  return text;
}

function mutated(text) {
  const codePoints = Array.from(text);
  const edits = 1 + Math.floor(random() * 4);
  for (let edit = 0; edit < edits; edit++) {
    const at = Math.floor(random() * (codePoints.length + 1));
    const operation = random();
    if (operation < 0.45) {
      codePoints.splice(at, 0, ...Array.from(pick(INSERTS)));
    } else if (operation < 0.7 && codePoints.length > 0) {
      codePoints.splice(Math.min(at, codePoints.length - 1), 1 + Math.floor(random() * 3));
    } else if (operation < 0.8 && codePoints.length > 0) {
      const index = Math.min(at, codePoints.length - 1);
      const c = codePoints[index];
      codePoints[index] = c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
    } else if (operation < 0.9 && codePoints.length > 0) {
      const from = Math.floor(random() * codePoints.length);
      const piece = codePoints.slice(from, from + 1 + Math.floor(random() * 6));
      codePoints.splice(at, 0, ...piece);
    } else {
      codePoints.splice(at, 0, pick(HOSTS));
    }
  }
  // Keep only well-formed strings: a cut through a surrogate pair is not a URL input.
  return codePoints.join('').toWellFormed ? codePoints.join('').toWellFormed()
    : codePoints.join('').replace(/[\ud800-\udfff]/g, '\ufffd');
}

const cases = [];
const seeds = [];
for (const entry of JSON.parse(readFileSync(join(testdata, 'wpt-url', 'urltestdata.json'), 'utf8'))) {
  if (typeof entry === 'object') {
    cases.push([entry.input, entry.base]);
    seeds.push([entry.input, entry.base]);
  }
}
for (const entry of JSON.parse(readFileSync(join(testdata, 'wpt-url', 'toascii.json'), 'utf8'))) {
  if (typeof entry === 'object') {
    cases.push([`https://${entry.input}/x`, null]);
    cases.push([`foo://${entry.input}/x`, null]);
    seeds.push([`https://${entry.input}/x`, null]);
  }
}
const generatedCount = Math.floor(mutatedCount / 2);
for (let index = 0; index < generatedCount; index++) {
  const text = generated();
  cases.push([text, pick(BASES)]);
  seeds.push([text, null]);
}
for (let index = 0; index < mutatedCount; index++) {
  const [text, base] = pick(seeds);
  cases.push([mutated(text), chance(0.5) ? base : pick(BASES)]);
}

// --- Node's answers
function nodeAnswer(input, base) {
  let url;
  try {
    url = base === null ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const answer = {};
  for (const key of GETTERS) answer[key] = url[key];
  return answer;
}

// --- the library's answers, all in one run
const run = spawnSync(inspectPath, ['--batch'], {
  input: cases.map((entry) => JSON.stringify(entry)).join('\n') + '\n',
  maxBuffer: 1 << 30,
  encoding: 'utf8',
});
if (run.status !== 0) {
  console.error(`url-inspect exited with ${run.status} ${run.signal ?? ''}\n${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.split('\n').filter((line) => line.length > 0);
if (lines.length !== cases.length) {
  console.error(`url-inspect answered ${lines.length} lines for ${cases.length} inputs`);
  process.exit(1);
}

const same = (ours, node) => JSON.stringify(ours) === JSON.stringify(node);
const forgiven = new Map(KNOWN_DIFFERENCES.map((rule) => [rule.name, 0]));
const failures = [];
cases.forEach(([input, base], index) => {
  const ours = JSON.parse(lines[index]);
  const node = nodeAnswer(input, base);
  if (same(ours, node)) return;
  let [left, right] = [ours, node];
  const used = [];
  for (const rule of KNOWN_DIFFERENCES) {
    const [nextLeft, nextRight] = rule.adjust(left, right, input, base);
    if (!same(nextLeft, left) || !same(nextRight, right)) used.push(rule.name);
    [left, right] = [nextLeft, nextRight];
    if (same(left, right)) break;
  }
  if (same(left, right)) {
    for (const name of used) forgiven.set(name, forgiven.get(name) + 1);
    return;
  }
  failures.push({ input, base, ours, node });
});

for (const failure of failures.slice(0, showLimit)) {
  console.log(`DIFFERENT input ${JSON.stringify(failure.input)} base ${JSON.stringify(failure.base)}`);
  for (const key of ['failure', ...GETTERS]) {
    if (failure.ours[key] !== failure.node[key]) {
      console.log(`  ${key}: ours ${JSON.stringify(failure.ours[key])} node ${JSON.stringify(failure.node[key])}`);
    }
  }
}
console.log(`inputs: ${cases.length} (seed ${seed}); known differences: ` +
  [...forgiven].map(([name, count]) => `${name} ${count}`).join(', '));
console.log(`${cases.length - failures.length} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
