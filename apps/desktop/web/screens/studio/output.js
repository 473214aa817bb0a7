import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Section, Select, Switch, quietly } from '../../ui/controls.js';
import { LONG_EDGES, RATES, outputOf, setOutput, studio } from '../../state/studio.js';

export function OutputSection() {
  const picture = useStore(studio, (s) => s.picture);
  const out = outputOf(picture);
  return html`<${Section} id="section-output" title="Output">
    <${Select} id="output-long-edge" label="Size (long edge)" value=${out.longEdge}
      options=${LONG_EDGES.map((e) => [e, `${e} px`])}
      onChange=${quietly((v) => setOutput({ longEdge: Number(v) }))} />
    <${Select} id="output-fps" label="Frame rate" value=${out.fps} options=${RATES.map((r) => [r, `${r} fps`])}
      onChange=${quietly((v) => setOutput({ fps: Number(v) }))} />
    <${Switch} id="high-quality" label="High quality" checked=${out.highQuality}
      onChange=${quietly((on) => setOutput({ highQuality: on }))} />
    <${ErrorLine} where="output" />
  </${Section}>`;
}
