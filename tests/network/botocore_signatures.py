# Reference SigV4 signatures from botocore for the requests described in a JSON file: a list of
# {method, url, headers, timestamp, region, access_key_id, secret}. Prints, per request, the
# signed headers and the signature botocore computes for it.
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

results = []
with open(sys.argv[1], encoding="utf-8") as cases:
    for case in json.load(cases):
        request = AWSRequest(method=case["method"], url=case["url"], headers=case["headers"])
        request.context["timestamp"] = case["timestamp"]
        request.headers["X-Amz-Date"] = case["timestamp"]
        auth = S3SigV4Auth(Credentials(case["access_key_id"], case["secret"]), "s3", case["region"])
        canonical = auth.canonical_request(request)
        results.append({
            "signed_headers": auth.signed_headers(auth.headers_to_sign(request)),
            "signature": auth.signature(auth.string_to_sign(request, canonical), request),
        })
json.dump(results, sys.stdout)
