#!/usr/bin/env node
// A third reference detector for labelling development photos: the SSD
// MobileNet face detector of npm's @vladmandic/face-api 1.7.15 (its weights
// ship in the package), run in plain Node.js on tfjs's WebAssembly backend
// (the .wasm files ship in @tensorflow/tfjs-backend-wasm; nothing native, no
// download at run time). Pictures arrive as binary PPM files written by
// vistamorra-picture-rgb, so no image decoder or canvas is needed here.
//
// Usage: tools/neural-label.cjs --modules DIR --rgb DIR --pictures LIST [--min-score 0.5]
//
//   --modules DIR   a node_modules folder holding @vladmandic/face-api@1.7.15,
//                   @tensorflow/tfjs@4.22.0 and @tensorflow/tfjs-backend-wasm@4.22.0
//                   (tools/make-dev-set installs them beside the fetched data)
//   --rgb DIR       where vistamorra-picture-rgb wrote LISTED_PATH.ppm
//   --pictures LIST pictures, one path a line as listed ('#' starts a comment)
//
// Prints a face list ("path N x y w h ...", the detector's own boxes, which
// are taller than a Haar window) on standard output and, per picture, one
// comment line with the scores. Exit status 1 on bad input, 2 on a usage error.
'use strict';

const fs = require('fs');
const path = require('path');

function usage(message) {
  process.stderr.write(`neural-label: ${message}\nusage: neural-label.cjs --modules DIR --rgb DIR --pictures LIST [--min-score S]\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const known = new Set(['modules', 'rgb', 'pictures', 'min-score']);
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!argv[i].startsWith('--') || !known.has(name)) usage(`unknown argument ${argv[i]}`);
    if (i + 1 >= argv.length) usage(`${argv[i]} needs a value`);
    options[name] = argv[i + 1];
  }
  for (const needed of ['modules', 'rgb', 'pictures']) if (!options[needed]) usage(`--${needed} is missing`);
  options.minScore = options['min-score'] === undefined ? 0.5 : Number(options['min-score']);
  if (!(options.minScore > 0 && options.minScore < 1)) usage('--min-score must lie between 0 and 1');
  return options;
}

function fail(message) {
  process.stderr.write(`neural-label: ${message}\n`);
  process.exit(1);
}

// The pictures of a plain picture list, as listed.
function readPictureList(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    fail(`${file}: cannot be read (${error.code})`);
  }
  const pictures = [];
  text.split('\n').forEach((line, index) => {
    const words = line.trim().split(/\s+/).filter((word) => word);
    if (words.length === 0 || words[0].startsWith('#')) return;
    if (words.length > 1) fail(`${file}:${index + 1}: more than one picture path`);
    pictures.push(words[0]);
  });
  return pictures;
}

// Width, height and the RGB bytes of a binary 8-bit PPM; throws naming what is wrong.
function readPpm(file) {
  const bytes = fs.readFileSync(file);
  const header = bytes.toString('latin1', 0, Math.min(bytes.length, 64)).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  if (!header) throw new Error('is not a binary PPM (P6)');
  const [width, height, maximum] = [Number(header[1]), Number(header[2]), Number(header[3])];
  if (maximum !== 255) throw new Error(`holds ${maximum + 1} levels a channel, not 256`);
  if (width < 1 || height < 1 || bytes.length - header[0].length < width * height * 3)
    throw new Error(`is shorter than its ${width} x ${height} pixels`);
  return { width, height, rgb: new Uint8Array(bytes.buffer, bytes.byteOffset + header[0].length, width * height * 3) };
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const modules = path.resolve(options.modules);
  const faceapi = require(path.join(modules, '@vladmandic/face-api/dist/face-api.node-wasm.js'));
  const wasm = require(path.join(modules, '@tensorflow/tfjs-backend-wasm'));
  const tf = faceapi.tf;
  wasm.setWasmPaths(path.join(modules, '@tensorflow/tfjs-backend-wasm/dist') + path.sep);
  if (!(await tf.setBackend('wasm'))) fail('the WebAssembly backend of tfjs does not start');
  await tf.ready();
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(path.join(modules, '@vladmandic/face-api/model'));
  const detectorOptions = new faceapi.SsdMobilenetv1Options({ minConfidence: options.minScore, maxResults: 200 });

  const pictures = readPictureList(options.pictures);
  process.stdout.write(`# faces found by face-api's SSD MobileNet (score >= ${options.minScore}); box: its own\n`);
  let faces = 0;
  for (const listed of pictures) {
    const ppm = path.join(options.rgb, `${listed}.ppm`);
    let picture;
    try {
      picture = readPpm(ppm);
    } catch (error) {
      fail(`${ppm}: ${error.code ? `cannot be read (${error.code})` : error.message}`);
    }
    const input = tf.tensor3d(picture.rgb, [picture.height, picture.width, 3], 'int32');
    const found = await faceapi.detectAllFaces(input, detectorOptions);
    input.dispose();
    const boxes = found.map((d) => [d.box.x, d.box.y, d.box.width, d.box.height].map(Math.round));
    process.stdout.write(`# ${listed} scores ${found.map((d) => d.score.toFixed(3)).join(' ') || '-'}\n`);
    process.stdout.write(`${listed} ${boxes.length}${boxes.map((b) => ` ${b.join(' ')}`).join('')}\n`);
    faces += boxes.length;
  }
  process.stderr.write(`neural-label: ${faces} faces in ${pictures.length} pictures\n`);
}

main().catch((error) => fail(error.stack || String(error)));
