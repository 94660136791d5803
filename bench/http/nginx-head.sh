# Sourced by the bench scripts of this folder: the start of the nginx configuration each one
# writes, with nginx's temporary folders kept under the bench's own work folder.
#
#   nginx_conf_head WORK BODY_TEMP CONNECTIONS    prints it, up to the open "http {" block

nginx_conf_head() {
  local work=$1 body_temp=$2 connections=$3
  cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $body_temp;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
CONF
}
