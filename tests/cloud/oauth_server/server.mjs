// A real OAuth 2.0 authorisation server (oidc-provider) for the sign-in tests, on 127.0.0.1.
// Usage: node server.mjs '{"clients":[{"client_id":"...","redirect_uri":"..."}],"codeTtl":60,
//                          "accessTtl":3600,"tokenDelayMs":0,"accessTokens":["..."],
//                          "expiresIn":3600}'
// It prints "listening <port>" once it accepts connections. The test plays the user's browser
// (browser.mjs): the sign-in and consent pages are finished at once for the account that the
// browser names in the header X-Test-Account, or refused when X-Test-Decision is "deny".
import http from 'node:http';
import Provider from 'oidc-provider';

const options = JSON.parse(process.argv[2] ?? '{}');
const server = http.createServer();
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `http://127.0.0.1:${port}`;

const provider = new Provider(issuer, {
  clients: (options.clients ?? []).map((client) => ({
    client_id: client.client_id,
    redirect_uris: [client.redirect_uri],
    application_type: 'web',
    token_endpoint_auth_method: 'none',
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
  })),
  scopes: ['openid', 'offline_access', 'Files.ReadWrite', 'User.Read', 'account'],
  pkce: { required: () => true, methods: ['S256'] },
  routes: { authorization: '/oauth2/authorize', token: '/oauth2/token' },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  ttl: {
    AuthorizationCode: options.codeTtl ?? 60,
    AccessToken: options.accessTtl ?? 3600,
    RefreshToken: 14 * 24 * 3600,
    Interaction: 600,
    Session: 600,
    Grant: 600,
  },
  features: { devInteractions: { enabled: false } },
  findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub }) }),
});

// Dropbox asks for no scope: the app's own permissions are granted, here the scope "account".
provider.use(async (ctx, next) => {
  if (ctx.path === '/oauth2/authorize' && !ctx.query.scope) {
    ctx.query = { ...ctx.query, scope: 'account' };
  }
  await next();
});

async function finishInteraction(req, res) {
  const details = await provider.interactionDetails(req, res);
  if (req.headers['x-test-decision'] === 'deny') {
    return provider.interactionFinished(req, res, {
      error: 'access_denied',
      error_description: 'The user declined',
    });
  }
  if (details.prompt.name === 'login') {
    const accountId = String(req.headers['x-test-account'] ?? 'test-account');
    return provider.interactionFinished(req, res, { login: { accountId } });
  }
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  const missing = details.prompt.details;
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  const grantId = await grant.save();
  return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

// The resource servers of the tests (the fake Graph and Dropbox) know the access tokens in
// advance: with "accessTokens" the token endpoint hands them out in order in place of its own.
// With "expiresIn" every token answer says that lifetime instead of its own.
// Every answer that carries tokens is reported on standard output: "issued <count so far>".
let issued = 0;
function rewriteTokenAnswers(req, res) {
  const end = res.end.bind(res);
  res.end = (chunk, ...rest) => {
    try {
      const json = JSON.parse(String(chunk));
      if (json.access_token) {
        if (options.accessTokens && issued < options.accessTokens.length) {
          json.access_token = options.accessTokens[issued];
        }
        if (options.expiresIn !== undefined) json.expires_in = options.expiresIn;
        chunk = JSON.stringify(json);
        res.setHeader('content-length', Buffer.byteLength(chunk));
        issued += 1;
        process.stdout.write(`issued ${issued}\n`);
      }
    } catch {
      // not a JSON answer: passed on unchanged
    }
    return end(chunk, ...rest);
  };
}

const handle = provider.callback();
server.on('request', (req, res) => {
  if (req.url.startsWith('/oauth2/token')) {
    rewriteTokenAnswers(req, res);
  }
  if (req.url.startsWith('/interaction/')) {
    finishInteraction(req, res).catch((error) => {
      res.statusCode = 500;
      res.end(String(error));
    });
    return;
  }
  // A token endpoint that hangs: it reads the request and never answers.
  if (options.tokenDelayMs && req.url.startsWith('/oauth2/token')) {
    setTimeout(() => handle(req, res), options.tokenDelayMs);
    return;
  }
  handle(req, res);
});
provider.on('server_error', (ctx, error) => process.stderr.write(`server_error ${error}\n`));
process.stdout.write(`listening ${port}\n`);
