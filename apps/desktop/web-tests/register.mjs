// Lets node import the page's modules as the page does: the bare "preact", "preact/hooks" and "htm" specifiers
// of its import map go to the vendor files the build copies (KESTROVA_WEB_VENDOR, the build's web-vendor folder).
import { register } from 'node:module';

register('./vendor_hooks.mjs', import.meta.url);
