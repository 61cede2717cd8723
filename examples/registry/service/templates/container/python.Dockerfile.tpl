FROM python:{{ tools.python }}-slim

WORKDIR /app
COPY pyproject.toml README.md LICENSE ./
COPY src ./src
RUN pip install --no-cache-dir .

ENV PORT={{ vars.port }}
EXPOSE {{ vars.port }}
USER nobody
CMD ["serve"]
