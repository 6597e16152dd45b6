// What a page's web engine kept of the stylesheets the page loads. An engine
// drops a rule whose selector it does not know, a declaration whose property
// or value it does not know, and reads a media query it cannot parse as
// "not all", each without a word. The program's engine is older than the
// browsers the site is tried in, so this is asked of the program itself: the
// stylesheets as served (linked files and <style> elements alike), read by a
// parser of our own, against the rules the engine built from them.
import postcss from 'postcss';
import { js } from './harness.mjs';

// Selector and condition texts as the engine writes them back, minus the
// differences in spelling that mean the same ("a > b" and "a>b", quoted or
// bare attribute values, "::before" and ":before", "from" and "0%").
const squeeze = (text) =>
  text
    .replace(/["']/g, '')
    .replace(/::/g, ':')
    .replace(/\s*([>+~,():])\s*/g, '$1')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
const keyframe = (text) => squeeze(text).replace(/\bfrom\b/g, '0%').replace(/\bto\b/g, '100%');
const line = ({ depth, kind, text }) =>
  '  '.repeat(depth) +
  (kind === 'rule' ? `rule ${squeeze(text)}` : kind === 'keyframe' ? `keyframe ${keyframe(text)}` : `@${kind} ${squeeze(text)}`.trim());

function sourceRules(nodes = [], depth = 0, inKeyframes = false) {
  const rules = [];
  for (const node of nodes) {
    if (node.type === 'rule') {
      rules.push({ depth, kind: inKeyframes ? 'keyframe' : 'rule', text: node.selector });
    } else if (node.type === 'atrule' && node.name !== 'charset') {
      const kind = node.name.toLowerCase();
      rules.push({ depth, kind, text: ['media', 'keyframes', 'supports'].includes(kind) ? node.params : '' });
      rules.push(...sourceRules(node.nodes, depth + 1, kind === 'keyframes'));
    }
  }
  return rules;
}

function declarations(root) {
  const found = [];
  root.walkDecls((decl) => {
    // Custom properties take any value; a vendor's own property is for its engine.
    if (decl.prop.startsWith('--') || /^-(webkit|moz|ms|o)-/.test(decl.prop)) return;
    found.push([decl.prop, decl.value]);
  });
  return found;
}

// The page's stylesheets, each with its served text and the rules its
// engine built from it, and the linked ones it has no sheet for (a file it
// could not load or would not take as a stylesheet).
const engineSheets = async () => ({
  notLoaded: [...document.querySelectorAll('link[rel~="stylesheet"]')]
    .filter((link) => !link.sheet)
    .map((link) => link.href),
  sheets: await Promise.all(
    [...document.styleSheets].map(async (sheet, index) => {
      // A <style> element's text is in the page; the program's own origin
      // answers XMLHttpRequest (not fetch) for a linked file.
      const text = !sheet.href
        ? sheet.ownerNode.textContent
        : await new Promise((ok, fail) => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', sheet.href);
            xhr.onload = () => ok(xhr.responseText);
            xhr.onerror = () => fail(new Error(`cannot read ${sheet.href}`));
            xhr.send();
          });
      const walk = (list, depth) =>
        [...list].flatMap((rule) => {
          let own;
          if (rule instanceof CSSStyleRule) own = { kind: 'rule', text: rule.selectorText };
          else if (rule instanceof CSSKeyframeRule) own = { kind: 'keyframe', text: rule.keyText };
          else if (rule instanceof CSSMediaRule) own = { kind: 'media', text: rule.media.mediaText };
          else if (rule instanceof CSSKeyframesRule) own = { kind: 'keyframes', text: rule.name };
          else if (rule instanceof CSSSupportsRule) own = { kind: 'supports', text: rule.conditionText };
          else if (rule instanceof CSSFontFaceRule) own = { kind: 'font-face', text: '' };
          else if (rule instanceof CSSImportRule) own = { kind: 'import', text: '' };
          else own = { kind: rule.constructor.name, text: '' };
          return [{ depth, ...own }, ...(rule.cssRules ? walk(rule.cssRules, depth + 1) : [])];
        });
      const href = sheet.href ?? `<style> element ${index + 1} of the page's sheets`;
      return { href, text, rules: walk(sheet.cssRules, 0) };
    }),
  ),
});

// What one list has that the other lacks, in order: the rules that are not
// in their longest common run.
function difference(source, engine) {
  const n = source.length;
  const m = engine.length;
  const common = Array.from({ length: n + 1 }, () => new Array(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      common[i][j] = source[i] === engine[j] ? common[i + 1][j + 1] + 1 : Math.max(common[i + 1][j], common[i][j + 1]);
    }
  }
  const dropped = [];
  const misread = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && source[i] === engine[j]) {
      i++;
      j++;
    } else if (j >= m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      dropped.push(source[i++]);
    } else {
      misread.push(engine[j++]);
    }
  }
  return { dropped, misread };
}

// {sheets, notLoaded}: for each stylesheet of the page {href, rules,
// declarations, dropped, misread, unknown}: how many rules and declarations
// it was served with, the rules the engine left out and the ones it kept in
// another form (a media query it read as "not all"), and the declarations it
// does not know; and the addresses of the linked stylesheets it has not loaded.
export async function keptRules(page) {
  const { sheets, notLoaded } = await page.evaluate(js(engineSheets));
  const results = [];
  for (const { href, text, rules } of sheets) {
    const root = postcss.parse(text);
    const decls = declarations(root);
    const unknown = await page.evaluate(
      js((decls) => decls.filter(([prop, value]) => !CSS.supports(prop, value)), decls),
    );
    const source = sourceRules(root.nodes).map(line);
    results.push({ href, rules: source.length, declarations: decls.length, ...difference(source, rules.map(line)), unknown });
  }
  return { sheets: results, notLoaded };
}
