import json
import threading
import urllib.error
import urllib.request
from http.server import ThreadingHTTPServer

import pytest

from {{ project.name_snake }}.app import Handler


@pytest.fixture
def base_url():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_port}"
    server.shutdown()
    server.server_close()


def test_health_check_reports_ok(base_url):
    with urllib.request.urlopen(f"{base_url}/healthz") as response:
        assert response.status == 200
        assert json.load(response) == {"status": "ok"}


def test_unknown_path_is_not_found(base_url):
    with pytest.raises(urllib.error.HTTPError) as failure:
        urllib.request.urlopen(f"{base_url}/nowhere")
    assert failure.value.code == 404
