#!/usr/bin/env bash
# qrlens in its stand-in meeting application: qrlens_host loads libqrlens.so
# and plays a short session against a local check-domain service (HTTPS on
# loopback, a throwaway CA): the scan icon appears, a tap opens the scanning
# page, and three scanned links are checked: one opens, one is warned about
# and the user stays, one is refused by the service. Everything runs in a
# temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/demo-lib.sh
demo_build qrlens_host qrlens check_domain_service

cat > "$work/rules.json" <<'JSON'
[
  {"match": "https://docs.parlane.example/",
   "body": {"code": 0, "msg": "ok", "data": {"trust_type": 0, "open_type": 1}}},
  {"match": "https://prize-draw.example/",
   "body": {"code": 0, "msg": "ok", "data": {"trust_type": 1, "open_type": 1,
            "warning_title": "Unverified link",
            "warning_msg": "prize-draw.example is not known to us. Open it only if you trust the sender.",
            "warning_confirm": "Open anyway", "warning_cancel": "Stay here"}}},
  {"match": "https://phish.example/",
   "body": {"code": 40301, "msg": "This link is blocked for your safety."}}
]
JSON

cat > "$work/session.jsonl" <<'JSON'
# The configuration hides the icon at first; a change of it shows the icon.
{"do":"set","config":"{\"show_entrance\":false}","app_name":"Parlane"}
{"do":"activate","params":"{}"}
{"do":"config_change","key":"scan_qrcode","kind":4,"text":"{\"show_entrance\":true}"}
# A tap: not in a call or a meeting, the camera is granted, the page opens.
{"do":"tap","payload":{"statistics_report_id":"home_scan_icon_click"}}
{"do":"action","vm":"page","id":756496,"payload":{"ScanQrcodeReportEnterPageFields_kIntegerIsAuthorize":1}}
# A trusted link opens in the web view.
{"do":"scan","text":"https://docs.parlane.example/guide/scan","from":1}
{"do":"wait"}
# An unknown link: the warning, and the user stays on the page.
{"do":"scan","text":"https://prize-draw.example/win?ref=qr","from":1}
{"do":"wait"}
{"do":"alert_button","button":0}
# A link the service refuses.
{"do":"scan","text":"https://phish.example/login","from":2}
{"do":"wait"}
{"do":"action","vm":"page","id":718656}
{"do":"close_page"}
JSON

"$build/bin/check_domain_service" --dir "$work/service" --rules "$work/rules.json" > "$work/service.txt" 2>&1 &
service_pid=$!
demo_pids+=("$service_pid")
for _ in $(seq 100); do
  [ -s "$work/service/connect_to" ] && break
  sleep 0.1
done
[ -s "$work/service/connect_to" ] || { cat "$work/service.txt" >&2; echo "the check-domain service did not start" >&2; exit 1; }
export PARLANE_NET_CONNECT_TO
PARLANE_NET_CONNECT_TO=$(cat "$work/service/connect_to")
export PARLANE_NET_CAFILE="$work/service/ca.pem"

echo "== qrlens_host plays a session (check-domain service at ${PARLANE_NET_CONNECT_TO#*:443:})"
grep -v '^#' "$work/session.jsonl" | sed 's/^/   /'
set +e
"$build/bin/qrlens_host" "$work/session.jsonl" --log-dir "$work/log" > "$work/trace.jsonl"
code=$?
set -e
echo "== qrlens_host exited with code $code"

echo "== what the application showed and was asked"
python3 - "$work/trace.jsonl" <<'PY'
import json, sys

props = {852369: "loading state", 501348: "verification failed", 1072039: "scanned text back on the page",
         773132: "camera permission guide"}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.strip()
    if not line.startswith("{"):
        print("   " + line)
        continue
    e = json.loads(line)
    ev = e.get("ev")
    if ev == "icon":
        text = "scan icon " + ("shown" if e["visible"] else "hidden")
    elif ev == "toast":
        text = f'toast: "{e["text"]}"'
    elif ev == "navigate":
        params = f', {json.dumps(e["params"])}' if e["params"] is not None else ""
        text = f'{e["vm"]} navigates to {e["route"]} ({e["navigation"]}, flags {e["flags"]}{params})'
    elif ev == "prop":
        v = e["value"]
        name = props.get(e["id"], f'property {e["id"]}')
        if e["id"] == 852369:
            shown = v.get("ScanQrcodeLoadingUIUpdateFields_kBooleanShow")
            album = ", from the album" if v.get("ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum") else ""
            text = (f'{e["vm"]}: "{v.get("ScanQrcodeLoadingUIUpdateFields_kStringTitle")}" shown{album}' if shown
                    else f'{e["vm"]}: loading state cleared')
        elif e["id"] == 501348:
            text = (f'{e["vm"]}: {name}: code {v.get("ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode")}, '
                    f'"{v.get("ScanQrcodeVerifyQrcodeFailedFields_kStringMessage")}"')
        else:
            text = f'{e["vm"]}: {name}: {json.dumps(v, ensure_ascii=False)}'
    elif ev == "alert":
        text = f'alert "{e["title"]}": "{e["content"]}" [{e["positive"]}] [{e["negative"]}]'
    elif ev == "host_call":
        name, args = e["name"], e["args"]
        if name.startswith("analytics."):
            props_text = ""
            if len(args) == 3:
                props_text = f" {args[1]}={args[2]}"
            elif len(args) == 2 and isinstance(args[1], dict):
                props_text = " " + " ".join(f"{k}={v}" for k, v in args[1].items())
            text = f"analytics: {args[0]}{props_text}"
        else:
            text = f"application function {name}({', '.join(json.dumps(a) for a in args)})"
    elif ev == "app_model":
        text = f'handed to application model {e["model"]} (value {e["id"]}): {json.dumps(e["param"], ensure_ascii=False)}'
    elif ev == "web_page":
        text = f'web page opened: {e["url"]}'
    elif ev == "camera":
        text = f'camera asked for by {e["source"]}: {e["answer"]}'
    elif ev == "request":
        text = f'check-domain request completed: business code {e["business_code"]}'
    else:
        text = line
    print("   " + text)
PY

echo "== what the check-domain service received"
demo_stop "$service_pid"
sed 's/^check_domain_service: /   /' "$work/service.txt"

echo "== the module's log (function: text)"
sed -E 's/^[^[]*\[tid=[0-9]+\]\[L([0-9]+)\]\[[^]]*\]\[([^]]*)\] /   L\1 \2: /' "$work/log"/qrlens*.log 2>/dev/null | cut -c1-180 || true
exit "$code"
