"""Runs Debian's official Dropbox SDK against a Dropbox service whose host DROPBOX_API_HOST names
(over https, trusting REQUESTS_CA_BUNDLE) with the token DROPBOX_TOKEN, for the calls Kendrivel's
Dropbox client makes, and prints what came back as one JSON line."""
import json
import os

import dropbox
from dropbox import exceptions, files


def failure(call):
    try:
        call()
        return None
    except exceptions.ApiError as error:
        return {"status": 409, "summary": error.user_message_text or str(error.error)}
    except exceptions.AuthError as error:
        return {"status": 401, "tag": error.error._tag}
    except exceptions.BadInputError as error:
        return {"status": 400, "message": error.message}


out = {}
box = dropbox.Dropbox(os.environ["DROPBOX_TOKEN"], max_retries_on_rate_limit=1)

account = box.users_get_current_account()
out["account"] = {"account_id": account.account_id, "display_name": account.name.display_name,
                  "email": account.email}

names = []
page = box.files_list_folder("", recursive=True, include_deleted=False,
                             include_mounted_folders=True, include_non_downloadable_files=False)
pages = 1
while True:
    for entry in page.entries:
        kind = "folder" if isinstance(entry, files.FolderMetadata) else "file"
        names.append(f"{entry.path_display}:{kind}")
    if not page.has_more:
        break
    page = box.files_list_folder_continue(page.cursor)
    pages += 1
out["listing"] = names
out["pages"] = pages

metadata, response = box.files_download("/Docs/ünï #?%.txt")
out["download"] = {"name": metadata.name, "size": metadata.size, "content": response.content.decode()}
by_id, response = box.files_download(metadata.id)
out["downloadById"] = {"name": by_id.name, "content": response.content.decode()}

found = box.files_search_v2("TXT", options=files.SearchOptions(max_results=1, filename_only=False))
hits = [found.matches[0].metadata.get_metadata().path_display]
while found.has_more:
    found = box.files_search_continue_v2(found.cursor)
    hits += [match.metadata.get_metadata().path_display for match in found.matches]
out["search"] = hits
by_content = box.files_search_v2("odd content").matches[0]
out["searchContent"] = {"path": by_content.metadata.get_metadata().path_display,
                        "type": by_content.match_type._tag}

out["moved"] = box.files_move_v2("/Docs/a.txt", "/Archive/a.txt").metadata.path_display
out["deleted"] = box.files_delete_v2("/Archive/a.txt").metadata.path_display
out["deleteMissing"] = failure(lambda: box.files_delete_v2("/Archive/a.txt"))
out["moveConflict"] = failure(lambda: box.files_move_v2("/Docs/b.txt", "/Docs/ünï #?%.txt"))
out["copied"] = box.files_copy_v2("/Docs/b.txt", "/Archive/b copy.txt").metadata.path_display
out["copyConflict"] = failure(lambda: box.files_copy_v2("/Docs/b.txt", "/Archive/b copy.txt"))
out["created"] = box.files_create_folder_v2("/Archive/New", autorename=False).metadata.path_display
out["createConflict"] = failure(lambda: box.files_create_folder_v2("/Archive/New"))
out["badPath"] = failure(lambda: box.files_list_folder("/"))
up = box.files_upload(b"uploaded bytes", "/Docs/up load.txt", mode=files.WriteMode.add)
out["uploaded"] = {"path": up.path_display, "size": up.size}
out["uploadConflict"] = failure(
    lambda: box.files_upload(b"x", "/Docs/up load.txt", mode=files.WriteMode.add))
overwritten = box.files_upload(b"replaced", "/Docs/up load.txt", mode=files.WriteMode.overwrite)
out["overwritten"] = overwritten.size
out["sameContentKept"] = box.files_upload(b"replaced", "/Docs/up load.txt").rev == overwritten.rev
out["strictConflict"] = failure(lambda: box.files_upload(
    b"replaced", "/Docs/up load.txt", mode=files.WriteMode.add, strict_conflict=True))
updated = box.files_upload(b"updated", "/Docs/up load.txt",
                           mode=files.WriteMode.update(overwritten.rev))
out["updated"] = {"size": updated.size, "newRev": updated.rev != overwritten.rev}
out["staleUpdate"] = failure(lambda: box.files_upload(
    b"stale", "/Docs/up load.txt", mode=files.WriteMode.update(overwritten.rev)))
out["renamed"] = box.files_upload(b"other", "/Docs/up load.txt", autorename=True).path_display
out["conflictedCopy"] = box.files_upload(
    b"stale", "/Docs/up load.txt", mode=files.WriteMode.update(overwritten.rev),
    autorename=True).path_display
session = box.files_upload_session_start(b"abc").session_id
box.files_upload_session_append_v2(b"def", files.UploadSessionCursor(session, 3))
out["badOffset"] = failure(
    lambda: box.files_upload_session_append_v2(b"x", files.UploadSessionCursor(session, 99)))
done = box.files_upload_session_finish(b"g", files.UploadSessionCursor(session, 6),
                                       files.CommitInfo("/Docs/session.txt"))
out["session"] = {"path": done.path_display, "size": done.size}
out["finishConflict"] = failure(lambda: box.files_upload_session_finish(
    b"", files.UploadSessionCursor(box.files_upload_session_start(b"h").session_id, 1),
    files.CommitInfo("/Docs/session.txt")))
meta = box.files_get_metadata("/Docs/session.txt")
out["metadata"] = {"name": meta.name, "size": meta.size, "file": isinstance(meta, files.FileMetadata)}
out["folderMetadata"] = isinstance(box.files_get_metadata("/Docs"), files.FolderMetadata)
out["metadataMissing"] = failure(lambda: box.files_get_metadata("/Docs/none.txt"))
out["expired"] = failure(
    lambda: dropbox.Dropbox(os.environ["DROPBOX_EXPIRED_TOKEN"]).users_get_current_account())
box.auth_token_revoke()
out["afterRevoke"] = failure(lambda: box.users_get_current_account())

print(json.dumps(out))
