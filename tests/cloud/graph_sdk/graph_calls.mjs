// Runs the official Microsoft Graph client against a Graph service at GRAPH_BASE_URL (its
// host must be 127.0.0.1, served over https) with the token GRAPH_TOKEN, for the calls
// Kendrivel's OneDrive client makes, and prints what came back as one JSON line.
import graph from "@microsoft/microsoft-graph-client";

const { Client, FileUpload, LargeFileUploadTask, PageIterator, ResponseType } = graph;

const base = new URL(process.env.GRAPH_BASE_URL);
const client = (token) =>
  Client.init({
    authProvider: (done) => done(null, token),
    baseUrl: base.origin,
    defaultVersion: base.pathname.replace(/^\//, ""),
    customHosts: new Set([base.hostname]),
  });
const signedIn = client(process.env.GRAPH_TOKEN);

async function failure(call) {
  try {
    await call();
    return null;
  } catch (error) {
    return { statusCode: error.statusCode, code: error.code };
  }
}

const out = {};
const me = await signedIn.api("/me").get();
out.me = { id: me.id, displayName: me.displayName, userPrincipalName: me.userPrincipalName };

const byPath = await signedIn.api("/me/drive/root:/Documents/Report 1.docx").get();
out.byPath = { id: byPath.id, name: byPath.name, size: byPath.size, parent: byPath.parentReference.path };

const odd = await signedIn.api(`/me/drive/root:/Documents/${encodeURIComponent("ünï #?%.txt")}`).get();
out.oddName = odd.name;

const names = [];
const firstPage = await signedIn.api("/me/drive/root/children").select("id,name,size,folder,file").get();
await new PageIterator(signedIn, firstPage, (item) => {
  names.push(`${item.name}:${item.folder ? "folder" : "file"}`);
  return true;
}).iterate();
out.rootChildren = names;

const documents = await signedIn.api("/me/drive/root:/Documents").get();
const inFolder = await signedIn.api(`/me/drive/items/${documents.id}/children`).select("id,name").get();
out.documentsChildren = inFolder.value.map((item) => item.name);

const found = [];
const firstHits = await signedIn
  .api(`/me/drive/root/search(q='${encodeURIComponent("docx")}')`)
  .top(1)
  .select("id,name,parentReference,file")
  .get();
await new PageIterator(signedIn, firstHits, (item) => {
  found.push(`${item.parentReference.path}/${item.name}`);
  return true;
}).iterate();
out.search = found;

const content = await signedIn
  .api(`/me/drive/items/${byPath.id}/content`)
  .responseType(ResponseType.TEXT)
  .get();
out.content = content;

const renamed = await signedIn.api(`/me/drive/items/${byPath.id}`).patch({ name: "Report 2.docx" });
out.renamed = renamed.name;
const moved = await signedIn
  .api(`/me/drive/items/${byPath.id}`)
  .patch({ parentReference: { id: process.env.GRAPH_MOVE_TO } });
out.movedParent = moved.parentReference.path;

out.conflict = await failure(() =>
  signedIn.api(`/me/drive/items/${byPath.id}`).patch({ name: process.env.GRAPH_TAKEN_NAME }),
);
const created = await signedIn
  .api(`/me/drive/items/${documents.id}/children`)
  .post({ name: "New", folder: {}, "@microsoft.graph.conflictBehavior": "fail" });
out.created = { name: created.name, parent: created.parentReference.path, folder: !!created.folder };
out.createConflict = await failure(() =>
  signedIn.api("/me/drive/root/children").post({ name: "Documents", folder: {}, "@microsoft.graph.conflictBehavior": "fail" }),
);
await signedIn.api(`/me/drive/items/${byPath.id}`).delete();
out.afterDelete = await failure(() => signedIn.api(`/me/drive/items/${byPath.id}`).get());
out.missingPath = await failure(() => signedIn.api("/me/drive/root:/no/such/file").get());
const uploadPath = `/me/drive/root:/Documents/${encodeURIComponent("up load.txt")}:/content`;
const uploaded = await signedIn.api(uploadPath).put("uploaded bytes");
out.uploaded = { name: uploaded.name, size: uploaded.size };
out.uploadConflict = await failure(() =>
  signedIn.api(uploadPath).query({ "@microsoft.graph.conflictBehavior": "fail" }).put("x"),
);
const session = await LargeFileUploadTask.createUploadSession(
  signedIn,
  "/me/drive/root:/Documents/big.bin:/createUploadSession",
  { item: { "@microsoft.graph.conflictBehavior": "replace" } },
);
const bytes = Buffer.alloc(700000, 7);
const task = new LargeFileUploadTask(signedIn, new FileUpload(bytes, "big.bin", bytes.length), session, {
  rangeSize: 327680,
});
const result = await task.upload();
out.session = { name: result.responseBody.name, size: result.responseBody.size };
const top = await signedIn.api("/me/drive/root:/top.txt").get();
const accepted = await signedIn
  .api(`/me/drive/items/${top.id}/copy`)
  .responseType(ResponseType.RAW)
  .post({ parentReference: { id: process.env.GRAPH_MOVE_TO }, name: "top copy.txt" });
const monitor = accepted.headers.get("Location");
let job = { status: "inProgress" };
for (let poll = 0; poll < 5 && job.status !== "completed" && job.status !== "failed"; ++poll) {
  job = await (await fetch(monitor)).json();
}
const copy = await signedIn.api(`/me/drive/items/${job.resourceId}`).get();
out.copied = { accepted: accepted.status, status: job.status, name: copy.name, size: copy.size };
out.expired = await failure(() => client(process.env.GRAPH_EXPIRED_TOKEN).api("/me").get());

console.log(JSON.stringify(out));
