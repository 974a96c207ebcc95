// The signed-in user the dev site pretends to serve: what the desktop app's title bar shows
// (balance, plan, unread count) and whether the user lets the site show the game they play.
// One user for the whole server; tests change it through /__dev/viewer.

export const SIGNED_IN = Object.freeze({
  signedIn: true,
  lunas: 1840,
  plus: true,
  unread: 0,
  shareActivity: false,
});

export const SIGNED_OUT = Object.freeze({
  signedIn: false,
  lunas: null,
  plus: false,
  unread: 0,
  shareActivity: false,
});

const CHECKS = {
  signedIn: (value) => typeof value === 'boolean',
  lunas: (value) => value === null || (Number.isInteger(value) && value >= 0),
  plus: (value) => typeof value === 'boolean',
  unread: (value) => Number.isInteger(value) && value >= 0,
  shareActivity: (value) => typeof value === 'boolean',
};

// Returns { update } with the members to change, or { error }.
export function parseViewerUpdate(body) {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) {
    return { error: 'expected a JSON object' };
  }
  for (const [name, value] of Object.entries(body)) {
    if (!CHECKS[name]) return { error: `unknown member ${name}` };
    if (!CHECKS[name](value)) return { error: `invalid ${name}` };
  }
  return { update: body };
}

// "1840" → "1.840", as the site writes amounts.
export function formatLunas(amount) {
  return String(amount).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}
