// Minimal path router. Patterns are literal segments and `:name` parameters, e.g.
// '/noches/:id'; a parameter may be constrained with a RegExp in `constraints`.
// GET routes also answer HEAD (node drops the body of HEAD answers itself).

function compile(pattern, constraints) {
  const segments = pattern.split('/').slice(1);
  return (path) => {
    const parts = path.split('/').slice(1);
    if (parts.length !== segments.length) return null;
    const params = {};
    for (const [index, segment] of segments.entries()) {
      const part = parts[index];
      if (segment.startsWith(':')) {
        const name = segment.slice(1);
        if (part === '' || (constraints[name] && !constraints[name].test(part))) return null;
        params[name] = part;
      } else if (segment !== part) {
        return null;
      }
    }
    return params;
  };
}

export class Router {
  #routes = [];

  add(method, pattern, handler, constraints = {}) {
    this.#routes.push({ method, match: compile(pattern, constraints), handler });
    return this;
  }

  get(pattern, handler, constraints) {
    return this.add('GET', pattern, handler, constraints);
  }

  post(pattern, handler, constraints) {
    return this.add('POST', pattern, handler, constraints);
  }

  // Returns { handler, params } on a match, { allowed } when only the method is wrong,
  // or null when no route has this path.
  resolve(method, path) {
    const lookupMethod = method === 'HEAD' ? 'GET' : method;
    const allowed = new Set();
    for (const route of this.#routes) {
      const params = route.match(path);
      if (!params) continue;
      if (route.method === lookupMethod) return { handler: route.handler, params };
      allowed.add(route.method);
      if (route.method === 'GET') allowed.add('HEAD');
    }
    return allowed.size ? { allowed: [...allowed] } : null;
  }
}
