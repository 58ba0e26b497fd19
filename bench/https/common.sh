# Sourced by the HTTPS benches.

# Writes the TLS proxy's configuration.
# nginx_proxy_conf DIR WORKERS LISTEN_PORT UPSTREAM_PORT CERT KEY
nginx_proxy_conf() {
    local dir=$1 workers=$2 listen=$3 upstream=$4 cert=$5 key=$6
    mkdir -p "$dir"
    cat >"$dir/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/body;
    proxy_temp_path $dir/proxy;
    fastcgi_temp_path $dir/fastcgi;
    uwsgi_temp_path $dir/uwsgi;
    scgi_temp_path $dir/scgi;
    keepalive_requests 1000000;
    upstream gateway {
        server 127.0.0.1:$upstream;
        keepalive 64;
    }
    server {
        listen 127.0.0.1:$listen ssl;
        ssl_certificate $cert;
        ssl_certificate_key $key;
        ssl_session_cache shared:SSL:10m;
        location / {
            proxy_pass http://gateway;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host \$host;
        }
    }
}
CONF
}

# User and system time of processes, in clock ticks.
ticks() {  # pids...
    local t=0 p f
    for p in "$@"; do
        for f in /proc/"$p"/task/*/stat; do
            t=$((t + $(sed 's/.*) //' "$f" 2>/dev/null | awk '{print $12 + $13}')))
        done
    done
    echo "$t"
}
