// Video clips for the live-video tests, read from the folder given with --media-dir. Only the
// names listed here are served, with the byte ranges a media player asks for.
import fs from 'node:fs';
import path from 'node:path';
import { send } from './http-util.js';

export const CLIPS = ['clip.mp4', 'clip-fragmentado.mp4'];

// The range `header` asks for in a body of `size` bytes: {start, end} (end inclusive), null for
// the whole body, or 'unsatisfiable'.
export function parseRange(header, size) {
  const match = /^bytes=(\d*)-(\d*)$/.exec(header ?? '');
  if (!match || (match[1] === '' && match[2] === '')) return null;
  let start;
  let end;
  if (match[1] === '') {
    start = Math.max(0, size - Number(match[2]));
    end = size - 1;
  } else {
    start = Number(match[1]);
    end = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  }
  if (start >= size || start > end) return 'unsatisfiable';
  return { start, end };
}

export function mediaRoute(mediaDir) {
  const cache = new Map();
  return ({ req, res, params, notFound }) => {
    if (!mediaDir || !CLIPS.includes(params.name)) return notFound();
    let body = cache.get(params.name);
    if (!body) {
      try {
        body = fs.readFileSync(path.join(mediaDir, params.name));
      } catch {
        return notFound();
      }
      cache.set(params.name, body);
    }
    const range = parseRange(req.headers.range, body.length);
    res.setHeader('Accept-Ranges', 'bytes');
    if (range === 'unsatisfiable') {
      res.setHeader('Content-Range', `bytes */${body.length}`);
      return send(res, 416, '');
    }
    if (!range) return send(res, 200, body, 'video/mp4');
    res.setHeader('Content-Range', `bytes ${range.start}-${range.end}/${body.length}`);
    return send(res, 206, body.subarray(range.start, range.end + 1), 'video/mp4');
  };
}
