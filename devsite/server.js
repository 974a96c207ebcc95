// Starts the VESPERIA dev site: node server.js [--host 127.0.0.1] [--port 8710]
// Prints one line once listening; SIGTERM or SIGINT stop it with exit code 0.
import { parseArgs } from 'node:util';
import { createApp, createDevServer } from './lib/app.js';

const USAGE =
  'usage: node server.js [--host 127.0.0.1] [--port 8710] [--foreign-host 127.0.0.2] [--media-dir DIR]';

function parseOptions(argv) {
  try {
    const { values } = parseArgs({
      args: argv,
      options: {
        host: { type: 'string', default: '127.0.0.1' },
        port: { type: 'string', default: '8710' },
        // A second address serving the same site, for tests that need a foreign origin.
        'foreign-host': { type: 'string' },
        // The folder of the video clips the live-video test pages play.
        'media-dir': { type: 'string' },
      },
    });
    const port = Number(values.port);
    if (!/^\d+$/.test(values.port) || port > 65535) return { error: `invalid port: ${values.port}` };
    return { host: values.host, port, foreignHost: values['foreign-host'], mediaDir: values['media-dir'] };
  } catch (error) {
    return { error: error.message };
  }
}

function urlFor(host, port) {
  const shownHost = host.includes(':') ? `[${host}]` : host;
  return `http://${shownHost}:${port}`;
}

function main() {
  const options = parseOptions(process.argv.slice(2));
  if (options.error) {
    console.error(`${options.error}\n${USAGE}`);
    process.exitCode = 2;
    return;
  }

  const handler = createApp({ mediaDir: options.mediaDir });
  const server = createDevServer(handler);
  const foreign = options.foreignHost ? createDevServer(handler) : null;
  for (const s of [server, foreign].filter(Boolean)) {
    s.on('error', (error) => {
      console.error(`devsite: ${error.message}`);
      process.exitCode = 1;
    });
  }

  // Close the listener and every open connection (hung answers included); pending
  // delays end with their connections, so the process then exits on its own.
  const stop = () => {
    for (const s of [server, foreign].filter(Boolean)) {
      s.close();
      s.closeAllConnections();
    }
  };
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);

  // Loaded while the listener starts: the line below means the realtime channel can answer too.
  const realtimeReady = handler.realtime.load().then(
    () => {},
    (error) => {
      console.error(`devsite: the realtime channel cannot start (run npm ci in devsite): ${error.message}`);
      process.exit(1);
    },
  );
  server.listen(options.port, options.host, () => {
    const { port } = server.address();
    const announce = () =>
      realtimeReady.then(() => process.stdout.write(`devsite listening on ${urlFor(options.host, port)}\n`));
    if (foreign) foreign.listen(port, options.foreignHost, announce);
    else announce();
  });
}

main();
