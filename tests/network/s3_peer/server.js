// An S3 server for tests: s3rver on an inner port, behind a proxy that checks every request's
// AWS Signature Version 4 with @smithy/signature-v4 and refuses what does not match, as AWS does.
// s3rver itself only checks the access key id. The bucket "lives" in one region: a request
// signed for another gets AWS's AuthorizationHeaderMalformed answer naming the right one.
//
//   node --openssl-legacy-provider server.js <port> <inner port> <data folder> <region> <bucket>...
// prints "ready <port>" once both listen; a port of 0 takes one the system picks, so that a port
// chosen beforehand cannot be taken by another process in between. With S3_PEER_LIST_PAGE=<n> in its environment, every
// ListObjectsV2 asks s3rver for at most n keys (the client's max-keys lowered after its signature
// was checked), so that a small bucket is listed in many pages, whose size s3rver lets no one
// set otherwise.
//
// As S3 does, the proxy signs over the key the path decodes to, encoded again in the canonical
// form (so a client that encodes a key otherwise does not match), refuses a POST ?delete whose
// Content-MD5 or x-amz-checksum-sha256 is missing or wrong, and, for a listing asked with
// encoding-type=url, sends every key and prefix URL-encoded with <EncodingType>url</EncodingType>,
// which s3rver leaves undone.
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

const [port, wantedInnerPort, directory, region, ...buckets] = process.argv.slice(2);
let innerPort;  // once s3rver listens
const listPage = process.env.S3_PEER_LIST_PAGE ? Number(process.env.S3_PEER_LIST_PAGE) : null;

// The path and query as sent, with a listing's max-keys at most listPage.
function pagedPath(url, query) {
  if (listPage === null || query["list-type"] !== "2") return url;
  const questionMark = url.indexOf("?");
  const kept = url.slice(questionMark + 1).split("&").filter((part) => !part.startsWith("max-keys="));
  const asked = query["max-keys"] === undefined ? listPage : Math.min(Number(query["max-keys"]), listPage);
  return `${url.slice(0, questionMark)}?${[...kept, `max-keys=${asked}`].join("&")}`;
}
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

// The canonical URI of SigV4 for S3: the decoded key, every byte but the unreserved ones and "/"
// percent-encoded.
function canonicalPath(rawPath) {
  return decodeURIComponent(rawPath).split("/").map(utils.encodeURIComponentRFC3986).join("/");
}

// S3's checks of a multi-object delete: "The Content-MD5 or x-amz-sdk-checksum-algorithm header is
// required for all Multi-Object Delete requests", and a digest that differs from the body is
// BadDigest.
function checkDeleteDigests(req, body) {
  const md5 = req.headers["content-md5"];
  const sha256 = req.headers["x-amz-checksum-sha256"];
  if (md5 === undefined && sha256 === undefined) {
    return { status: 400, code: "InvalidRequest",
             message: "Missing required header for this request: Content-MD5" };
  }
  if (md5 !== undefined && md5 !== crypto.createHash("md5").update(body).digest("base64")) {
    return { status: 400, code: "BadDigest",
             message: "The Content-MD5 you specified did not match what we received." };
  }
  if (sha256 !== undefined && sha256 !== crypto.createHash("sha256").update(body).digest("base64")) {
    return { status: 400, code: "BadDigest",
             message: "The SHA256 you specified did not match the calculated checksum." };
  }
  return null;
}

// A ListObjects answer of s3rver as S3 writes it for encoding-type=url.
function urlEncodedListing(xml) {
  // s3rver writes its texts through he.escape, which also writes ' and ` as character
  // references.
  const named = { lt: "<", gt: ">", quot: "\"", apos: "'", amp: "&" };
  const unescape = (text) => text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|quot|apos|amp);/g,
    (_, name) => name.startsWith("#x") ? String.fromCodePoint(parseInt(name.slice(2), 16))
               : name.startsWith("#") ? String.fromCodePoint(parseInt(name.slice(1), 10))
               : named[name]);
  const encoded = xml.replace(/<(Key|Prefix|StartAfter|Delimiter)>([^<]*)<\/\1>/g,
    (_, name, text) => `<${name}>${utils.encodeURIComponentRFC3986(unescape(text))}</${name}>`);
  return encoded.replace(/(<ListBucketResult[^>]*>)/, "$1<EncodingType>url</EncodingType>");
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
  const query = parseQuery(questionMark < 0 ? "" : req.url.slice(questionMark + 1));
  if (req.method === "POST" && "delete" in query) {
    const refusal = checkDeleteDigests(req, body);
    if (refusal) return refusal;
  }
  let path;
  try {
    path = canonicalPath(questionMark < 0 ? req.url : req.url.slice(0, questionMark));
  } catch (error) {
    return { status: 400, code: "InvalidURI", message: "Couldn't parse the specified URI." };
  }
  const signed = await signer.sign({
    method: req.method, protocol: "http:", hostname: req.headers.host,
    path,
    query,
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
    const questionMark = req.url.indexOf("?");
    const query = parseQuery(questionMark < 0 ? "" : req.url.slice(questionMark + 1));
    const encodeListing = req.method === "GET" && query["encoding-type"] === "url";
    const forward = http.request({ host: "127.0.0.1", port: innerPort, method: req.method,
                                   path: req.method === "GET" ? pagedPath(req.url, query) : req.url,
                                   headers: req.headers }, (reply) => {
      if (!encodeListing || reply.statusCode !== 200) {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
        return;
      }
      const parts = [];
      reply.on("data", (chunk) => parts.push(chunk));
      reply.on("end", () => {
        const xml = urlEncodedListing(Buffer.concat(parts).toString("utf8"));
        const headers = { ...reply.headers, "content-length": Buffer.byteLength(xml) };
        delete headers["transfer-encoding"];
        res.writeHead(reply.statusCode, headers);
        res.end(xml);
      });
    });
    forward.on("error", (error) => refuse(res, 502, "InternalError", String(error)));
    forward.end(body);
  });
});

new S3rver({ port: Number(wantedInnerPort), address: "127.0.0.1", silent: true, directory,
             allowMismatchedSignatures: true,
             configureBuckets: buckets.map((name) => ({ name })) })
  .run()
  .then((inner) => {
    innerPort = inner.port;
    proxy.listen(Number(port), "127.0.0.1", () => console.log(`ready ${proxy.address().port}`));
  })
  .catch((error) => { console.error(error); process.exit(1); });
