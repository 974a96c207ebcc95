import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import {
  LISTENING_LINE,
  getText,
  killLeftovers,
  postJson,
  runDevsiteExpectingFailure,
  startDevsite,
  waitUntilRecorded,
} from '../test-support/devsite.js';

after(killLeftovers);

describe('server process', { timeout: 20_000 }, () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`prints one line with its real port and exits 0 on ${signal}, even with a hung request open`, async () => {
      const devsite = await startDevsite();
      assert.match(devsite.line, LISTENING_LINE);
      assert.notEqual(Number(LISTENING_LINE.exec(devsite.line)[2]), 0);

      const { response } = await getText(`${devsite.url}/`);
      assert.equal(response.status, 200);

      await postJson(`${devsite.url}/__dev/answer`, { path: '/directo', hang: true });
      const hung = fetch(`${devsite.url}/directo`).then(
        () => 'answered',
        () => 'closed',
      );
      await waitUntilRecorded(devsite.url, '/directo');

      assert.deepEqual(await devsite.stop(signal), { code: 0, signal: null });
      assert.equal(await hung, 'closed');
      assert.equal(devsite.output().stdout, `${devsite.line}\n`);
    });
  }

  const badArguments = [
    { args: ['--port', 'abc'], why: 'not a number' },
    { args: ['--port', '70000'], why: 'out of range' },
    { args: ['--colour', 'red'], why: 'unknown option' },
  ];
  for (const { args, why } of badArguments) {
    test(`refuses ${args.join(' ')} (${why}) with exit code 2 and usage on stderr`, async () => {
      const { code, stdout, stderr } = await runDevsiteExpectingFailure(args);
      assert.equal(code, 2);
      assert.equal(stdout, '');
      assert.match(stderr, /usage: node server\.js/);
    });
  }
});
