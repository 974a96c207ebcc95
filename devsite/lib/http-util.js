// Small answer helpers shared by the site and the control endpoints. Every answer is
// uncacheable so a client always comes back to the server, where it is recorded.

const MAX_BODY_BYTES = 1024 * 1024;

export function send(res, status, body, contentType) {
  const headers = { 'Cache-Control': 'no-store', 'Content-Length': Buffer.byteLength(body) };
  if (contentType) headers['Content-Type'] = contentType;
  res.writeHead(status, headers);
  res.end(body);
}

export function sendHtml(res, status, page) {
  send(res, status, `<!DOCTYPE html>\n${page}`, 'text/html; charset=utf-8');
}

export function sendJson(res, status, value) {
  send(res, status, `${JSON.stringify(value)}\n`, 'application/json; charset=utf-8');
}

export function sendEmpty(res, status) {
  send(res, status, '');
}

export class BodyError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export async function readBodyText(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY_BYTES) throw new BodyError(413, 'body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

export async function readJsonBody(req) {
  const text = await readBodyText(req);
  try {
    return JSON.parse(text);
  } catch {
    throw new BodyError(400, 'body is not valid JSON');
  }
}

// Resolves true after `ms`, or false as soon as the client goes away, so a delayed
// answer never outlives its connection (nor keeps a stopping server alive).
export function waitWhileOpen(res, ms) {
  return new Promise((resolve) => {
    const onClose = () => {
      clearTimeout(timer);
      resolve(false);
    };
    const timer = setTimeout(() => {
      res.off('close', onClose);
      resolve(true);
    }, ms);
    res.once('close', onClose);
  });
}
