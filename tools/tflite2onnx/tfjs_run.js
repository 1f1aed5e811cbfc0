// Runs a TF.js graph model once in Node on TF.js's pure-JavaScript CPU backend.
//
//   node tfjs_run.js TF_JS MODEL.json INPUT.f32 D0xD1x... OUTDIR
//
// TF_JS is the bundled @tensorflow/tfjs (dist/tf.min.js); the model's weights file sits beside its json.
// The input is raw float32 in the given shape; each output of the model's signature is written to
// OUTDIR/<signature name>.f32, and a line "output <name> <d0>x<d1>..." is printed for it.
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [tfPath, modelPath, inputPath, shapeText, outDir] = process.argv.slice(2);
  if (!outDir) {
    console.error('usage: node tfjs_run.js TF_JS MODEL.json INPUT.f32 D0xD1x... OUTDIR');
    process.exit(2);
  }
  const tf = require(path.resolve(tfPath));
  await tf.setBackend('cpu');
  const json = JSON.parse(fs.readFileSync(modelPath, 'utf8'));
  const specs = [];
  const buffers = [];
  for (const group of json.weightsManifest) {
    specs.push(...group.weights);
    for (const file of group.paths) buffers.push(fs.readFileSync(path.join(path.dirname(modelPath), file)));
  }
  const weights = Buffer.concat(buffers);
  const model = await tf.loadGraphModel(tf.io.fromMemory({
    modelTopology: json.modelTopology, weightSpecs: specs,
    weightData: weights.buffer.slice(weights.byteOffset, weights.byteOffset + weights.byteLength),
  }));
  const shape = shapeText.split('x').map(Number);
  const raw = fs.readFileSync(inputPath);
  const values = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  const input = tf.tensor(values, shape, 'float32');
  const names = Object.keys(json.signature.outputs);
  const outputs = model.execute(input, names.map((n) => json.signature.outputs[n].name));
  for (let i = 0; i < names.length; ++i) {
    const out = Array.isArray(outputs) ? outputs[i] : outputs;
    const data = out.dataSync();
    fs.writeFileSync(path.join(outDir, names[i] + '.f32'), Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    console.log('output ' + names[i] + ' ' + out.shape.join('x'));
  }
}

main().catch((e) => { console.error('tfjs_run: ' + (e && e.stack || e)); process.exit(1); });
