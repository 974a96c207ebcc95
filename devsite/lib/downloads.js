// The update manifest and the artefacts it names, under /descargas/. By default the manifest
// offers the app's own version (nothing newer). A test points the site at a release folder (one
// that holds latest.json and the signed files, as the release script writes it) and can make the
// answers go wrong: nothing offered (204), a tampered file, a download cut half-way, a slow one.
import { readFileSync, readdirSync } from 'node:fs';
import { join, isAbsolute } from 'node:path';
import { send, sendEmpty, sendJson, waitWhileOpen } from './http-util.js';

export const CURRENT_VERSION = '0.1.1';
const FILE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

function defaultManifest() {
  return { version: CURRENT_VERSION, notes: 'VESPERIA para escritorio', pub_date: '2026-12-01T10:00:00Z' };
}

const isNameList = (value) => Array.isArray(value) && value.every((name) => typeof name === 'string');

// Returns { release } or { error }. An empty object restores the default.
export function parseRelease(body) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return { error: 'expected a JSON object' };
  const { folder, nothing, tamper = [], cut = [], chunkDelayMs = 0 } = body;
  if (folder !== undefined && !(typeof folder === 'string' && isAbsolute(folder))) {
    return { error: 'folder must be an absolute path' };
  }
  if (nothing !== undefined && typeof nothing !== 'boolean') return { error: 'nothing must be true or false' };
  if (!isNameList(tamper) || !isNameList(cut)) return { error: 'tamper and cut must be lists of file names' };
  if (!(Number.isFinite(chunkDelayMs) && chunkDelayMs >= 0)) return { error: 'chunkDelayMs must be a number ≥ 0' };
  return { release: { folder, nothing: nothing === true, tamper, cut, chunkDelayMs } };
}

export class Downloads {
  #release = parseRelease({}).release;

  reset() {
    this.#release = parseRelease({}).release;
  }

  set(release) {
    this.#release = release;
  }

  get release() {
    return { ...this.#release };
  }

  manifest({ res }) {
    const { folder, nothing } = this.#release;
    if (nothing) return sendEmpty(res, 204);
    if (!folder) return sendJson(res, 200, defaultManifest());
    let text;
    try {
      text = readFileSync(join(folder, 'latest.json'), 'utf8');
    } catch {
      return sendEmpty(res, 404);
    }
    return send(res, 200, text, 'application/json; charset=utf-8');
  }

  async file({ res, params }) {
    const { folder, tamper, cut, chunkDelayMs } = this.#release;
    const name = params.name;
    if (!folder || !FILE_NAME.test(name) || !readdirSync(folder).includes(name)) return sendEmpty(res, 404);
    const bytes = Buffer.from(readFileSync(join(folder, name)));
    if (tamper.includes(name)) bytes[bytes.length >> 1] ^= 0x01;
    res.writeHead(200, {
      'Cache-Control': 'no-store',
      'Content-Type': 'application/octet-stream',
      'Content-Length': bytes.length,
    });
    const end = cut.includes(name) ? bytes.length >> 1 : bytes.length;
    const chunk = 16 * 1024;
    for (let at = 0; at < end; at += chunk) {
      if (!res.write(bytes.subarray(at, Math.min(end, at + chunk)))) {
        if (!(await new Promise((resolve) => res.once('drain', () => resolve(true)).once('close', () => resolve(false))))) return;
      }
      if (chunkDelayMs && !(await waitWhileOpen(res, chunkDelayMs))) return;
    }
    if (end < bytes.length) return res.destroy(); // the client sees a cut transfer
    return res.end();
  }
}
