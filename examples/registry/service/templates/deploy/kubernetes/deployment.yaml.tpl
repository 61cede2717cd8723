apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ project.name_kebab }}
  labels:
    app.kubernetes.io/name: {{ project.name_kebab }}
    example.com/team: {{ vars.team | lower | replace(" ", "-") }}
spec:
  replicas: 2
  selector:
    matchLabels:
      app.kubernetes.io/name: {{ project.name_kebab }}
  template:
    metadata:
      labels:
        app.kubernetes.io/name: {{ project.name_kebab }}
    spec:
      containers:
        - name: {{ project.name_kebab }}
          image: {{ env.CONTAINER_REGISTRY | default("ghcr.io/example-corp") }}/{{ project.name_kebab }}:latest
          env:
            - name: PORT
              value: "{{ vars.port }}"
          ports:
            - containerPort: {{ vars.port }}
          readinessProbe:
            httpGet:
              path: /healthz
              port: {{ vars.port }}
