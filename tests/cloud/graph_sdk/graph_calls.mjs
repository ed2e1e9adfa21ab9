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

// Every element of a paged collection, through its @odata.nextLink pages.
async function everyPage(firstPage) {
  const items = [];
  const iterator = new PageIterator(signedIn, firstPage, (item) => {
    items.push(item);
    return true;
  });
  await iterator.iterate();
  return { items, deltaLink: iterator.getDeltaLink() };
}

const out = {};
const me = await signedIn.api("/me").get();
out.me = { id: me.id, displayName: me.displayName, userPrincipalName: me.userPrincipalName };

// The change feed as the client pages it: every page through @odata.nextLink, then the
// delta link that a later call continues from.
const { items: fed, deltaLink } = await everyPage(await signedIn.api("/me/drive/root/delta").get());
const position = (name) => fed.findIndex((item) => item.name === name);
out.delta = {
  distinct: new Set(fed.map((item) => item.id)).size,
  repeated: fed.length - new Set(fed.map((item) => item.id)).size,
  withParentPath: fed.filter((item) => item.parentReference && item.parentReference.path).length,
  withParentId: new Set(fed.filter((item) => item.parentReference && item.parentReference.id).map((item) => item.id))
    .size,
  childBeforeParent: position("Report 1.docx") < position("Documents"),
  deltaLink: typeof deltaLink === "string",
};

// Path addressing with a name that needs care in every segment, each encoded on its own.
const special = JSON.parse(process.env.GRAPH_SPECIAL_NAMES);
const specialPath = special.map(encodeURIComponent).join("/");
const deep = await signedIn.api(`/me/drive/root:/${specialPath}`).get();
out.special = { name: deep.name, parent: deep.parentReference.path };
const specialParent = special.slice(0, -1).map(encodeURIComponent).join("/");
const deepChildren = await signedIn.api(`/me/drive/root:/${specialParent}:/children`).get();
out.specialChildren = deepChildren.value.map((item) => item.name);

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
out.monitorElsewhere = new URL(monitor).origin !== base.origin;

// A folder is copied with everything in it, watched at its monitor too.
const folderAccepted = await signedIn
  .api(`/me/drive/items/${documents.id}/copy`)
  .responseType(ResponseType.RAW)
  .post({ parentReference: { id: process.env.GRAPH_MOVE_TO }, name: "Documents copy" });
const folderMonitor = folderAccepted.headers.get("Location");
let folderJob = { status: "inProgress" };
for (let poll = 0; poll < 5 && folderJob.status !== "completed" && folderJob.status !== "failed"; ++poll) {
  folderJob = await (await fetch(folderMonitor)).json();
}
const copiedChildren = await everyPage(
  await signedIn.api(`/me/drive/items/${folderJob.resourceId}/children`).get(),
);
out.folderCopied = {
  accepted: folderAccepted.status,
  status: folderJob.status,
  children: copiedChildren.items.map((item) => item.name).sort(),
};

// What changed since the first listing; a deleted item carries only its id and the facet.
const changes = await everyPage(await signedIn.api(deltaLink).get());
out.deletedShapes = changes.items
  .filter((item) => item.deleted)
  .map((item) => Object.keys(item).filter((key) => !key.startsWith("@")).sort().join(","));
out.expired = await failure(() => client(process.env.GRAPH_EXPIRED_TOKEN).api("/me").get());

console.log(JSON.stringify(out));
