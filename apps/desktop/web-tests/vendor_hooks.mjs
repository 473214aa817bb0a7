// The import map of index.html, for node's module loader.
const VENDOR = { preact: 'preact.js', 'preact/hooks': 'hooks.js', htm: 'htm.js' };

export async function resolve(specifier, context, next) {
  const file = VENDOR[specifier];
  if (!file) return next(specifier, context);
  const folder = process.env.KESTROVA_WEB_VENDOR;
  if (!folder) throw new Error('KESTROVA_WEB_VENDOR names no folder');
  return { url: new URL(`vendor/${file}`, `file://${folder}/`).href, shortCircuit: true };
}
