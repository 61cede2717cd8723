"""HTTP entry point of {{ project.name }}."""

import json
import os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_PORT = {{ vars.port }}


class Handler(BaseHTTPRequestHandler):
    """Answers the health check; add the service's own routes here."""

    def do_GET(self) -> None:
        if self.path != "/healthz":
            self.send_error(404)
            return
        body = json.dumps({"status": "ok"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main() -> None:
    port = int(os.environ.get("PORT", DEFAULT_PORT))
    server = ThreadingHTTPServer(("0.0.0.0", port), Handler)
    print(f"{{ project.name_kebab }} listening on port {port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
