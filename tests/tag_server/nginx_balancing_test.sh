#!/usr/bin/env bash
# Two corvane-tag serve instances behind nginx on the loopback address, with
# deploy/corvane-tag-nginx.conf as it is shipped (only its addresses and
# folders replaced, and two headers added to see the cache and the instance):
#   - both instances serve; each download is what `corvane-tag set` writes;
#     a repeat is a cache hit with identical bytes that reaches no instance;
#   - both instances give a tag's download the same ETag;
#   - the instances see the client nginx forwards (--trusted-proxy);
#   - during a rolling update (one instance on a new stub, the other still
#     on the old), a resumed download (Range with If-Range) ends as one
#     generation's bytes, never two: through the cache when its entry has to
#     be fetched again, and through the same configuration without a cache.
#
#   nginx_balancing_test.sh CORVANE_TAG TAG_BENCH_IMAGE
set -euo pipefail

TAGGER=$(realpath "$1") IMAGE_MAKER=$(realpath "$2")
SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CONF_FILE=$SOURCE/../../deploy/corvane-tag-nginx.conf
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "nginx is not installed (./build.sh setup installs it)" >&2; exit 1; }

WORK=$(mktemp -d -t corvane-tag-nginx-XXXXXX)
PIDS=()
cleanup() {
  local pid
  if [ -s "$WORK/nginx.pid" ]; then kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true; fi
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

. "$SOURCE/../support/checks.sh"

cd "$WORK"
# Two generations of the stub: the same image signed by two keys.
"$IMAGE_MAKER" unsigned.exe 1
for generation in old new; do
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=balancing $generation" \
    -keyout "$generation.key" -out "$generation.pem" >/dev/null 2>&1
  osslsigncode sign -h sha256 -certs "$generation.pem" -key "$generation.key" \
    -in unsigned.exe -out "$generation.exe" >/dev/null
done
cmp -s old.exe new.exe && { echo "the two generations are the same bytes" >&2; exit 1; }

# Each instance serves its own copy of the stub, as on two machines, takes a
# free port and says which. (Started here, not in a command substitution, so
# that cleanup knows their process ids.)
for n in 1 2; do
  mkdir "instance$n"
  cp -p old.exe "instance$n/CorvaneUpdateSetup.exe"
  "$TAGGER" serve --stub "instance$n/CorvaneUpdateSetup.exe" --listen 127.0.0.1:0 \
    --trusted-proxy 127.0.0.1 >"instance$n.log" 2>"instance$n.err" &
  PIDS+=($!)
done
PORT1=$("$SOURCE/../../tools/tag_server/served_port.sh" instance1.err)
PORT2=$("$SOURCE/../../tools/tag_server/served_port.sh" instance2.err)

mkdir -p cache temp
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root root;"
# The shipped file for the port given, then the same without its cache on
# the next port: the instances' addresses, the cache's folder and the ports
# put in, and headers that show the cache's verdict and the instance.
site() {  # port
  sed -e "s|/var/cache/nginx/corvane-tag|$WORK/cache|" \
      -e "s|server 10.0.0.11:8080;|server 127.0.0.1:$PORT1;|" \
      -e "s|server 10.0.0.12:8080;|server 127.0.0.1:$PORT2;|" \
      -e "s|listen 80;|listen 127.0.0.1:$1;|" \
      -e 's|proxy_cache_valid 200 10m;|&\n    add_header X-Cache-Status $upstream_cache_status always;\n    add_header X-Upstream $upstream_addr always;\n    proxy_cache_bypass $http_x_refetch;|' \
      "$CONF_FILE"
  sed -n '/^server {/,$p' "$CONF_FILE" | sed -e '/proxy_cache/d' \
      -e "s|listen 80;|listen 127.0.0.1:$(($1 + 1));|" \
      -e 's|proxy_http_version 1.1;|&\n    add_header X-Upstream $upstream_addr always;|'
}
start_nginx() {  # port
  {
    cat <<CONF
$user_line
daemon off;
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 128; }
http {
  access_log $WORK/access.log;
  client_body_temp_path $WORK/temp/body;
  proxy_temp_path $WORK/temp/proxy;
  fastcgi_temp_path $WORK/temp/fastcgi;
  uwsgi_temp_path $WORK/temp/uwsgi;
  scgi_temp_path $WORK/temp/scgi;
CONF
    site "$1"
    echo "}"
  } > nginx.conf
  "$NGINX" -p "$WORK" -c "$WORK/nginx.conf" 2>>error.log &
  PIDS+=($!)
  local i
  for i in $(seq 1 600); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && curl -s -o /dev/null "http://127.0.0.1:$(($1 + 1))/" &&
      return 0
    kill -0 "${PIDS[-1]}" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
NGINX_PORT=""
for try in 1 2 3 4 5 6 7 8; do
  port=$((20000 + (RANDOM * 7 + try) % 40000))
  if start_nginx "$port"; then NGINX_PORT=$port; break; fi
done
[ -n "$NGINX_PORT" ] || { cat error.log >&2; echo "nginx did not start" >&2; exit 1; }
PLAIN_PORT=$((NGINX_PORT + 1))

url() { echo "http://127.0.0.1:$1/CorvaneUpdateSetup-ACS219.exe"; }
fetch() {  # tag, output file, curl options...; headers in OUTPUT.headers
  local tag=$1 out=$2; shift 2
  curl -s -G --data-urlencode "tag=$tag" -D "$out.headers" -o "$out" "$@" "$(url "$NGINX_PORT")"
}
field() { sed -n "s/^$1: \\(.*\\)\\r\$/\\1/Ip" "$2" | tail -n 1; }
status() { sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' "$1"; }
served_by() { wc -l < "instance$1.log"; }

tags=()
for n in 1 2 3 4; do
  tags+=("appguid={8D3F1A62-5B7C-4E09-A1D4-36F2C8B95E17}&appname=Distributor $n&needsadmin=false")
done
upstreams=""
for n in 1 2 3 4; do
  tag=${tags[$((n - 1))]}
  "$TAGGER" set old.exe "$tag" -o "expected$n.exe" >/dev/null
  fetch "$tag" "first$n.exe" --interface 127.0.0.2
  check "download $n: 200" [ "$(status "first$n.exe.headers")" = 200 ]
  check "download $n: a cache miss" [ "$(field X-Cache-Status "first$n.exe.headers")" = MISS ]
  check "download $n: what corvane-tag set writes" cmp -s "first$n.exe" "expected$n.exe"
  check "download $n: the referral name" [ "$(field Content-Disposition "first$n.exe.headers")" = \
    'attachment; filename="CorvaneUpdateSetup-ACS219.exe"' ]
  upstreams+="$(field X-Upstream "first$n.exe.headers") "
done
check "nginx sent downloads to instance 1 ($upstreams)" grep -q "127.0.0.1:$PORT1" <<<"$upstreams"
check "nginx sent downloads to instance 2 ($upstreams)" grep -q "127.0.0.1:$PORT2" <<<"$upstreams"
check "instance 1 logged a download" [ "$(served_by 1)" -ge 1 ]
check "instance 2 logged a download" [ "$(served_by 2)" -ge 1 ]
# The client came from 127.0.0.2; nginx connects from 127.0.0.1.
check "the instances log the client nginx forwards" \
  [ "$(cat instance1.log instance2.log | grep -c '^127\.0\.0\.2 - - ')" = 4 ]

before=$(( $(served_by 1) + $(served_by 2) ))
for n in 1 2 3 4; do
  fetch "${tags[$((n - 1))]}" "again$n.exe"
  check "repeat $n: a cache hit" [ "$(field X-Cache-Status "again$n.exe.headers")" = HIT ]
  check "repeat $n: identical bytes" cmp -s "again$n.exe" "first$n.exe"
  check "repeat $n: the same ETag" [ "$(field ETag "again$n.exe.headers")" = \
    "$(field ETag "first$n.exe.headers")" ]
done
check "repeats reached no instance" [ "$(( $(served_by 1) + $(served_by 2) ))" = "$before" ]

# A resumed download from the cache, and a refused tag passed through uncached.
fetch "${tags[0]}" range.bin -H 'Range: bytes=1000-1999'
check "a range from the cache: 206" [ "$(status range.bin.headers)" = 206 ]
check "a range from the cache: the right bytes" \
  cmp -s range.bin <(dd if=expected1.exe bs=1000 skip=1 count=1 status=none)
for attempt in 1 2; do
  curl -s -D bad.headers -o bad.txt \
    "http://127.0.0.1:$NGINX_PORT/CorvaneUpdateSetup.exe?tag=a%22b"
  check "a refused tag through nginx: 400 (attempt $attempt)" [ "$(status bad.headers)" = 400 ]
  check "a refused tag is not cached (attempt $attempt)" \
    [ "$(field X-Cache-Status bad.headers)" != HIT ]
done

# Every instance gives a tag the same ETag.
etag_of() {  # port, tag
  curl -s -G -I --data-urlencode "tag=$2" "$(url "$1")" | sed -n 's/^ETag: \(.*\)\r$/\1/Ip'
}
etag1=$(etag_of "$PORT1" "${tags[1]}") etag2=$(etag_of "$PORT2" "${tags[1]}")
check "both instances: an ETag ($etag1)" [ -n "$etag1" ]
check "both instances: the same ETag ($etag1, $etag2)" [ "$etag1" = "$etag2" ]
check "the cache keeps the instances' ETag" [ "$(field ETag first2.exe.headers)" = "$etag1" ]

# The rolling update: instance 1 gets the new stub, renamed into place; it
# notices by itself. Instance 2 still serves the old one.
cp -p new.exe instance1/.next.exe
mv instance1/.next.exe instance1/CorvaneUpdateSetup.exe
updated=""
for _ in $(seq 1 600); do
  if [ "$(etag_of "$PORT1" "${tags[1]}")" != "$etag1" ]; then updated=yes; break; fi
  sleep 0.1
done
check "instance 1 took the new stub" [ -n "$updated" ]
check "instance 2 still serves the old one" [ "$(etag_of "$PORT2" "${tags[1]}")" = "$etag1" ]

# Resumed downloads: the first 1000 bytes, then the rest with If-Range naming
# the first part's ETag. Round robin sends the two requests to different
# instances, and so to different generations, unless one more request (a
# refused one, which no cache keeps) goes between. The second part must be a
# 206 of the same generation, or the whole file (200) of one.
resumed=0 restarted=0
resume() {  # port, tag, name, "between" or "", extra curl options for the second request...
  local port=$1 tag=$2 name=$3 between=$4; shift 4
  local old_expected new_expected
  "$TAGGER" set old.exe "$tag" -o "$name.old" >/dev/null
  "$TAGGER" set new.exe "$tag" -o "$name.new" >/dev/null
  curl -s -G --data-urlencode "tag=$tag" -H 'Range: bytes=0-999' -D "$name.1.headers" \
    -o "$name.1" "$(url "$port")"
  local etag
  etag=$(field ETag "$name.1.headers")
  if [ -n "$between" ]; then
    curl -s -o /dev/null "http://127.0.0.1:$port/CorvaneUpdateSetup.exe?tag=a%22b"
  fi
  curl -s -G --data-urlencode "tag=$tag" -H 'Range: bytes=1000-' -H "If-Range: $etag" "$@" \
    -D "$name.2.headers" -o "$name.2" "$(url "$port")"
  local generation=""
  cmp -s "$name.1" <(head -c 1000 "$name.old") && generation=old
  cmp -s "$name.1" <(head -c 1000 "$name.new") && generation=new
  case "$(status "$name.2.headers")" in
    206)
      resumed=$((resumed + 1))
      check "$name: a 206 keeps the first part's ETag" [ "$(field ETag "$name.2.headers")" = "$etag" ]
      cat "$name.1" "$name.2" > "$name.whole"
      check "$name: resumed as one generation ($generation)" \
        cmp -s "$name.whole" "$name.$generation" ;;
    200)
      restarted=$((restarted + 1))
      check "$name: restarted whole with another ETag" \
        [ "$(field ETag "$name.2.headers")" != "$etag" ]
      check "$name: the whole file of one generation" \
        bash -c "cmp -s '$name.2' '$name.old' || cmp -s '$name.2' '$name.new'" ;;
    *)
      check "$name: the second request answered 206 or 200, not $(status "$name.2.headers")" false ;;
  esac
}
for n in 1 2 3 4; do
  tag="appguid={8D3F1A62-5B7C-4E09-A1D4-36F2C8B95E17}&appname=Rolling $n"
  between=""
  [ $((n % 2)) = 0 ] && between=yes
  # Through the cache, its entry fetched again (as when it has expired).
  resume "$NGINX_PORT" "$tag" "cached$n" "$between" -H 'X-Refetch: 1'
  # Through the same balancer without a cache: Range and If-Range reach the
  # instances.
  resume "$PLAIN_PORT" "$tag" "plain$n" "$between"
done
check "resumes met the other generation ($restarted restarted)" [ "$restarted" -ge 2 ]
check "resumes met their own ($resumed resumed)" [ "$resumed" -ge 2 ]

checks_end
