// The site's service worker, served at /sw.js. It takes over the site's pages at once and, when
// the user clicks a call notification it showed, asks an open page to open or accept the call:
// the pages' call layer listens for its "vesperia:call" messages (the desktop app sends the same
// message from inside the page).
export const SERVICE_WORKER = `'use strict';
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
self.addEventListener('notificationclick', (event) => {
  const href = event.notification.data && event.notification.data.href;
  if (typeof href !== 'string') return;
  event.notification.close();
  const action = event.action === 'accept' ? 'accept' : 'open';
  event.waitUntil(
    self.clients.matchAll({ type: 'window' }).then((pages) => {
      if (pages[0]) pages[0].postMessage({ type: 'vesperia:call', href, action });
      else self.clients.openWindow(action === 'accept' ? href + '&aceptar=1' : href);
    }),
  );
});
`;
