// A clock for pages under test: replaces the page's timers and Date.now so that time moves only
// when the test says so.
#pragma once

#include <string_view>

namespace pages {

// Puts the page's time under the test's control: a closure holds a virtual now and a map of
// pending timers, and the page's timer functions and Date.now work on those instead of the
// engine's. It has to run before the page's own scripts, or they could keep the real functions.
// advance() asks for the earliest due timer again after each callback, so timers set or cleared by
// a callback count in the same call. A 100 ms interval and a 250 ms timeout set together make
// advance(250) run at 100, 200 and 250 and return 3. An interval is rescheduled before its
// callback, which may therefore clear it.
inline constexpr std::string_view kFakeClockScript = R"js((() => {
  "use strict";
  let now = Date.now();
  let nextId = 1;
  const timers = new Map();  // id -> { due, callback, args, every }; in the order they were set

  const schedule = (callback, delay, args, repeat) => {
    const id = nextId++;
    const wait = Math.max(0, Number(delay) || 0);
    // An interval moves on by at least 1 ms, so advancing always ends.
    timers.set(id, { due: now + wait, callback, args, every: repeat ? Math.max(1, wait) : null });
    return id;
  };
  const cancel = (id) => {
    timers.delete(id);
  };
  // The earliest timer due by `limit`; among equals, the one set first.
  const nextDue = (limit) => {
    let found = null;
    for (const entry of timers) {
      if (entry[1].due <= limit && (found === null || entry[1].due < found[1].due)) found = entry;
    }
    return found;
  };

  window.setTimeout = (callback, delay, ...args) => schedule(callback, delay, args, false);
  window.setInterval = (callback, delay, ...args) => schedule(callback, delay, args, true);
  window.clearTimeout = cancel;
  window.clearInterval = cancel;
  Date.now = () => now;

  window.__clock = Object.freeze({
    now: () => now,
    // Moves time on by `ms`, running each timer that falls due on the way at its own time;
    // returns how many ran.
    advance(ms) {
      const end = now + ms;
      let ran = 0;
      for (let next = nextDue(end); next !== null; next = nextDue(end)) {
        const [id, timer] = next;
        now = timer.due;
        if (timer.every === null) timers.delete(id);
        else timer.due += timer.every;
        ran += 1;
        if (typeof timer.callback === "function") timer.callback(...timer.args);
      }
      now = end;
      return ran;
    },
    // The time left on each pending timer, soonest first.
    pending: () => [...timers.values()].map((timer) => timer.due - now).sort((a, b) => a - b),
  });
})();
)js";

}  // namespace pages
