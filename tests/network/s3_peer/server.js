// An S3 server for tests: s3rver on an inner port, behind a proxy that checks every request's
// AWS Signature Version 4 with @smithy/signature-v4 and refuses what does not match, as AWS does.
// s3rver itself only checks the access key id. The bucket "lives" in one region: a request
// signed for another gets AWS's AuthorizationHeaderMalformed answer naming the right one.
//
//   node --openssl-legacy-provider server.js <port> <inner port> <data folder> <region> <bucket>...
// prints "ready" once both listen.
//
// Two faults of s3rver are mended here, where they would hide the connector's behaviour:
// - it lists keys in the order of its folder walk ("a/b/c" before "a/b" before "a/b.txt"), not
//   in the byte order of keys that S3 guarantees; the walk is made to follow key order;
// - the deletes of one DeleteObjects run in parallel and race while removing emptied folders
//   (an answer of 500); they are made to run one after another.
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");

const utils = require("s3rver/lib/utils");
utils.walk = function* walkInKeyOrder(dir, recurseFilter) {
  const entries = fs.readdirSync(dir).map((name) => {
    const isDirectory = fs.statSync(path.posix.join(dir, name)).isDirectory();
    // A folder holds the keys "name/..."; a file belongs to the key before its suffix.
    const key = isDirectory ? `${name}/` : name.replace(/\._S3rver_.*$/, "");
    return { name, isDirectory, key: Buffer.from(key) };
  });
  entries.sort((a, b) => Buffer.compare(a.key, b.key));
  for (const entry of entries) {
    const entryPath = path.posix.join(dir, entry.name);
    if (!entry.isDirectory) yield entryPath;
    else if (!recurseFilter || recurseFilter(entryPath)) yield* walkInKeyOrder(entryPath, recurseFilter);
  }
};
const FilesystemStore = require("s3rver/lib/stores/filesystem");
const deleteObject = FilesystemStore.prototype.deleteObject;
let deletes = Promise.resolve();
FilesystemStore.prototype.deleteObject = function deleteOneAtATime(...args) {
  const done = deletes.then(() => deleteObject.apply(this, args));
  deletes = done.catch(() => {});
  return done;
};

const S3rver = require("s3rver");
const { SignatureV4 } = require("@smithy/signature-v4");
const { Sha256 } = require("@aws-crypto/sha256-js");

const [port, innerPort, directory, region, ...buckets] = process.argv.slice(2);
const ACCESS_KEY_ID = "S3RVER";
const SECRET_ACCESS_KEY = "S3RVER";

function refuse(res, status, code, message, extraHeaders = {}) {
  res.writeHead(status, { "content-type": "application/xml", ...extraHeaders });
  res.end(`<?xml version="1.0" encoding="UTF-8"?><Error><Code>${code}</Code>` +
          `<Message>${message}</Message></Error>`);
}

function parseAuthorization(value) {
  const match = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(value || "");
  if (!match) return null;
  return { keyId: match[1], date: match[2], region: match[3], signedHeaders: match[4].split(";"),
           signature: match[5] };
}

function parseQuery(text) {
  const query = {};
  if (!text) return query;
  for (const pair of text.split("&")) {
    const equals = pair.indexOf("=");
    const name = decodeURIComponent(equals < 0 ? pair : pair.slice(0, equals));
    query[name] = equals < 0 ? "" : decodeURIComponent(pair.slice(equals + 1));
  }
  return query;
}

async function verify(req, body) {
  const auth = parseAuthorization(req.headers.authorization);
  if (!auth) return { status: 403, code: "AccessDenied", message: "Missing or malformed signature" };
  if (auth.region !== region) {
    return { status: 400, code: "AuthorizationHeaderMalformed",
             message: `the region '${auth.region}' is wrong; expecting '${region}'`,
             headers: { "x-amz-bucket-region": region } };
  }
  const declared = req.headers["x-amz-content-sha256"];
  if (declared !== "UNSIGNED-PAYLOAD" &&
      declared !== crypto.createHash("sha256").update(body).digest("hex")) {
    return { status: 400, code: "XAmzContentSHA256Mismatch", message: "payload hash differs" };
  }
  const amzDate = req.headers["x-amz-date"];
  const signingDate = new Date(`${amzDate.slice(0, 4)}-${amzDate.slice(4, 6)}-${amzDate.slice(6, 8)}T` +
                               `${amzDate.slice(9, 11)}:${amzDate.slice(11, 13)}:${amzDate.slice(13, 15)}Z`);
  const questionMark = req.url.indexOf("?");
  const headers = {};
  for (const name of auth.signedHeaders) headers[name] = req.headers[name] ?? "";
  const signer = new SignatureV4({
    credentials: { accessKeyId: auth.keyId, secretAccessKey: SECRET_ACCESS_KEY },
    region, service: "s3", sha256: Sha256, uriEscapePath: false, applyChecksum: false,
  });
  const signed = await signer.sign({
    method: req.method, protocol: "http:", hostname: req.headers.host,
    path: questionMark < 0 ? req.url : req.url.slice(0, questionMark),
    query: parseQuery(questionMark < 0 ? "" : req.url.slice(questionMark + 1)),
    headers,
  }, { signingDate });
  const expected = /Signature=([0-9a-f]{64})/.exec(signed.headers.authorization)[1];
  const expectedHeaders = /SignedHeaders=([^,]+)/.exec(signed.headers.authorization)[1];
  if (expected !== auth.signature || expectedHeaders !== auth.signedHeaders.join(";")) {
    return { status: 403, code: "SignatureDoesNotMatch",
             message: "The request signature we calculated does not match the signature you provided." };
  }
  return null;
}

const proxy = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (chunk) => chunks.push(chunk));
  req.on("end", async () => {
    const body = Buffer.concat(chunks);
    let refusal;
    try {
      refusal = await verify(req, body);
    } catch (error) {
      refusal = { status: 403, code: "AccessDenied", message: String(error) };
    }
    if (refusal) return refuse(res, refusal.status, refusal.code, refusal.message, refusal.headers);
    const forward = http.request({ host: "127.0.0.1", port: innerPort, method: req.method,
                                   path: req.url, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      reply.pipe(res);
    });
    forward.on("error", (error) => refuse(res, 502, "InternalError", String(error)));
    forward.end(body);
  });
});

new S3rver({ port: Number(innerPort), address: "127.0.0.1", silent: true, directory,
             allowMismatchedSignatures: true,
             configureBuckets: buckets.map((name) => ({ name })) })
  .run()
  .then(() => proxy.listen(Number(port), "127.0.0.1", () => console.log("ready")))
  .catch((error) => { console.error(error); process.exit(1); });
