// Command {{ project.name_kebab }} serves HTTP on the port in $PORT (default {{ vars.port }}).
package main

import (
	"encoding/json"
	"log"
	"net/http"
	"os"
)

// healthz answers the readiness probe.
func healthz(w http.ResponseWriter, _ *http.Request) {
	w.Header().Set("Content-Type", "application/json")
	_ = json.NewEncoder(w).Encode(map[string]string{"status": "ok"})
}

// newMux routes the service's requests; add its own handlers here.
func newMux() *http.ServeMux {
	mux := http.NewServeMux()
	mux.HandleFunc("/healthz", healthz)
	return mux
}

func main() {
	port := os.Getenv("PORT")
	if port == "" {
		port = "{{ vars.port }}"
	}
	log.Printf("{{ project.name_kebab }} listening on port %s", port)
	log.Fatal(http.ListenAndServe(":"+port, newMux()))
}
