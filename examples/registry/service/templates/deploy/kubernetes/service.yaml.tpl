apiVersion: v1
kind: Service
metadata:
  name: {{ project.name_kebab }}
spec:
  selector:
    app.kubernetes.io/name: {{ project.name_kebab }}
  ports:
    - port: 80
      targetPort: {{ vars.port }}
